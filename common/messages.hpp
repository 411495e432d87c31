// Every line the tool prints, in its two encodings.
//
// The tool's messages are fixed Japanese texts. Each one is kept here twice,
// side by side: as Shift_JIS (code page 932) bytes, which is what a pipe or a
// file always receives, and as UTF-8 text, from which a terminal that reads
// UTF-8 (or a Windows console) is given the same words. Messages that name a
// file hold one "%s" where the path goes; the path is put there as it stands
// and is never itself read as a format.
//
// Every non-ASCII byte of the Shift_JIS texts is written as a hex escape. A
// hex escape swallows any hex digit that follows it, so ASCII text after an
// escape starts a new string literal where needed.
#pragma once

#include "platform/path.hpp"

namespace palcrush::messages {

// A line that names no file.
struct Message {
    const char* sjis;  // Shift_JIS bytes, for pipes and files
    const char* utf8;  // the same text in UTF-8, for a person's terminal
};

// A line that names a file: each text holds one "%s" where the path goes.
// A type of its own, so that it is printed with a path, and a Message never.
struct FileMessage {
    const char* sjis;
    const char* utf8;
};

inline constexpr Message bad_arguments{
    "\x88\xf8\x90\x94\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\n",
    "引数が違います\n",
};

// The usage line. The gap between the two Japanese phrases is the ideographic
// space U+3000 (0x81 0x40), not an ASCII space.
inline constexpr Message usage{
    "palcrush "
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc"  // 入力ファイル名
    "\x81\x40"                                                  // ideographic space
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc"  // 出力ファイル名
    "\n",
    "palcrush 入力ファイル名　出力ファイル名\n",
};

// The usage line of the folder form, for --help: input file names, then an
// output folder name.
inline constexpr Message folder_usage{
    "palcrush "
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc"  // 入力ファイル名
    "...\x81\x40"                                               // ... and the ideographic space
    "\x8f\x6f\x97\xcd\x83\x74\x83\x48\x83\x8b\x83\x5f\x81\x5b\x96\xbc"  // 出力フォルダー名
    "\n",
    "palcrush 入力ファイル名...　出力フォルダー名\n",
};

// What the tool does, for --help: writes a copy of a palette BMP (256 or 2
// colours) whose colour table is cut to 4 bits per colour. Two lines, as no
// line of the help is wider than 79 columns (a Japanese character takes two).
inline constexpr Message about{
    "\x83\x70\x83\x8c\x83\x62\x83\x67\x8c\x60\x8e\xae\x82\xcc"  // パレット形式の
    "BMP"
    "\x81\x69"  // （
    "256"
    "\x90\x46\x82\xdc\x82\xbd\x82\xcd"  // 色または
    "2"
    "\x90\x46\x81\x6a"                                                                  // 色）
    "\x82\xcc\x83\x4a\x83\x89\x81\x5b\x83\x65\x81\x5b\x83\x75\x83\x8b\x82\xf0\x81\x41"  // のカラーテーブルを、
    "\n"
    "\x8a\x65\x90\x46"  // 各色
    "4"
    "\x83\x72\x83\x62\x83\x67\x82\xc9"                                  // ビットに
    "\x8c\xb8\x82\xe7\x82\xb5\x82\xbd\x83\x52\x83\x73\x81\x5b\x82\xf0"  // 減らしたコピーを
    "\x8f\x91\x82\xab\x8f\x6f\x82\xb5\x82\xdc\x82\xb7\x81\x42\n",       // 書き出します。
    "パレット形式のBMP（256色または2色）のカラーテーブルを、\n"
    "各色4ビットに減らしたコピーを書き出します。\n",
};

// The same help in English, for a person whose locale is not Japanese:
// ASCII, so the same bytes on a pipe and on a terminal, and no line wider
// than 79 columns.
inline constexpr Message usage_in_english{
    "palcrush INPUT OUTPUT\n",
    "palcrush INPUT OUTPUT\n",
};
inline constexpr Message folder_usage_in_english{
    "palcrush INPUT... FOLDER\n",
    "palcrush INPUT... FOLDER\n",
};
inline constexpr Message about_in_english{
    "Writes a copy of a palette BMP (256 or 2 colours) whose colour table is cut\n"
    "to 4 bits per channel\n",
    "Writes a copy of a palette BMP (256 or 2 colours) whose colour table is cut\n"
    "to 4 bits per channel\n",
};

// The input file cannot be opened.
inline constexpr FileMessage not_found{
    "%s\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n",
    "%sが見つかりません\n",
};

// The input opened but cannot be read whole.
inline constexpr FileMessage cannot_read{
    "%s\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n",
    "%sが読み込めません\n",
};

// The output cannot be created, written or closed.
inline constexpr FileMessage cannot_write{
    "%s\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n",
    "%sに書き込めません\n",
};

// Input and output are one file.
inline constexpr Message same_file{
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6"  // 入力ファイルと
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"  // 出力ファイルが
    "\x93\xaf\x82\xb6\x82\xc5\x82\xb7\n",                       // 同じです
    "入力ファイルと出力ファイルが同じです\n",
};

// No "BM" signature, or too short for its headers.
inline constexpr FileMessage not_bmp{
    "%s \x82\xcd BMP file"
    "\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n",
    "%s は BMP fileではありません\n",
};

// The depth is neither 1 nor 8 bits (the digits are full-width).
inline constexpr Message not_256_colours{
    "\x82\x51\x82\x54\x82\x55\x90\x46\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n",
    "２５６色ではありません\n",
};

// Prints one message on standard output and flushes it at once: a message
// that names a file with `path` in place of its "%s"; one that names none
// after the input's path and ": " when run_state.prefix_lines is set. A line
// that cannot be written out is recorded in run_state.message_lost: nothing
// else could carry it, and a run whose refusal went unseen must not pass for
// a conversion. Neither throws for want of memory: a line that cannot be put
// together is lost like one that cannot be written.
void print(const Message& message);
void print(const FileMessage& message, const Path& path);

// A message line as a person's terminal or console is given it: the UTF-8
// text with the path, its control characters made visible, in its place, in
// the system's own characters (platform::text_for_person).
Path::string_type line_for_person(const char* utf8_text, const Path* path);

}  // namespace palcrush::messages
