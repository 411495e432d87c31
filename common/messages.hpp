// Every line the tool prints, as Shift_JIS (code page 932) bytes.
//
// The tool's messages are fixed Japanese texts and are printed as raw bytes,
// whatever the terminal's encoding. Each constant below carries the text it
// encodes in its comment. Messages that name a file are printf formats whose
// single "%s" takes the path; a path is always passed as the argument and is
// never itself used as a format.
//
// Every non-ASCII byte is written as a hex escape. A hex escape swallows any
// hex digit that follows it, so ASCII text after an escape starts a new string
// literal where needed.
#pragma once

#include <string>

namespace palcrush::messages {

// Prints one message on standard output, with `path` in place of the "%s" of
// a format that names a file, and flushes it at once. A line that cannot be
// written out is recorded in run_state.message_lost: nothing else could carry
// it, and a run whose refusal went unseen must not pass for a conversion.
void print(const char* message);
void print(const char* format, const std::string& path);

// "引数が違います\n" — wrong number of arguments.
inline constexpr char bad_arguments[] =
    "\x88\xf8\x90\x94\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\n";

// "palcrush 入力ファイル名　出力ファイル名\n" — the usage line. The gap between
// the two Japanese phrases is the ideographic space U+3000 (0x81 0x40).
inline constexpr char usage[] =
    "palcrush "
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc"  // 入力ファイル名
    "\x81\x40"                                                  // ideographic space
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc"  // 出力ファイル名
    "\n";

// "%sが見つかりません\n" — the input file cannot be opened.
inline constexpr char not_found[] =
    "%s\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";

// "%sが読み込めません\n" — the input opened but cannot be read whole.
inline constexpr char cannot_read[] =
    "%s\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n";

// "%sに書き込めません\n" — the output cannot be created, written or closed.
inline constexpr char cannot_write[] =
    "%s\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n";

// "入力ファイルと出力ファイルが同じです\n" — input and output are one file.
inline constexpr char same_file[] =
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6"  // 入力ファイルと
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"  // 出力ファイルが
    "\x93\xaf\x82\xb6\x82\xc5\x82\xb7\n";                       // 同じです

// "%s は BMP fileではありません\n" — no "BM" signature, or too short for its headers.
inline constexpr char not_bmp[] =
    "%s \x82\xcd BMP file"
    "\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";

// "２５６色ではありません\n" — the depth is neither 1 nor 8 bits (full-width digits).
inline constexpr char not_256_colours[] =
    "\x82\x51\x82\x54\x82\x55\x90\x46\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";

}  // namespace palcrush::messages
