#pragma once
// ORB_ZIP: packs one file into a packed file (see packed_file.h) or unpacks
// one packed file, as its command line says:
//
//   ORB_ZIP [-c | -d] [-0 ... -12] name
//
// "-c" packs (the default), "-d" unpacks, "-0" to "-12" choose the level (9
// by default; ignored when unpacking): "-0" to "-9" are zlib's levels, "-10"
// to "-12" libdeflate's stronger ones (see packed_file.h). Options come first; the first word
// that is none of them is the file name and ends the reading (later words
// are ignored). Every run prints the banner first and then exactly one
// outcome. Exit status: 1 after success, 0 after every failure and after
// the usage text (callers rely on this reversed convention).

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kopra::compressor {

// Every text the program prints. The progress lines are printf-like
// templates whose pieces are joined by the run (see orb_zip.cpp).
namespace text {

// The banner: seven lines, every one starting with a line feed; lines 2 to 6
// are framed as " *" + 72 characters + "*".
inline constexpr std::string_view BANNER_LINES[] = {
    "\n **************************************************************************",
    "\n *  ORB Compress/Uncompress Utility Ver 1.6   KOPRA tool chain 2007.07.19 *",
    "\n *                                          ( KOPRA tool chain project )  *",
    "\n *                                                       Powered by ZLIB  *",
    "\n *   Ver 1.0 (2006.2) : Language Token file, Avatar contents compress.    *",
    "\n *   Ver 1.5 (2008.7) : Module KMV compress, and any other files.         *",
    "\n **************************************************************************\n",
};

inline constexpr std::string_view USAGE_LINES[] = {
    "\n  < Usage >          : orb_zip [-mode] [-level] filename.tok \n\n",
    "  Compress   Example : orb_zip -c -9 filename.tok \n",
    "                       orb_zip filename.tok \n",
    "  DeCompress Example : orb_zip -d filename.tok.gz \n\n",
    "  <Options>  default : -c -9 \n",
    "  [-mode]        -c  : compress \n",
    "  [-mode]        -d  : decompress \n",
    "  [-level]\t -0  : No compress \n",
    "  [-level]\t -1  : Best_Speed \n",
    "                       ...  \n",
    "  [-level]\t -9  : Best_Compression \n\n",
};

inline constexpr std::string_view TOO_FEW_PARAMETERS = "\n Error : Too few parameters ! ";

// Mode lines; the compress line is MODE_COMPRESS_BEGIN + level + MODE_COMPRESS_END.
inline constexpr std::string_view MODE_DECOMPRESS = "\n ** MODE : DeCompress ** \n\n";
inline constexpr std::string_view MODE_COMPRESS_BEGIN = "\n ** MODE : Compress ** [ Compress level : ";
inline constexpr std::string_view MODE_COMPRESS_END = " ] \n\n";

// File lines: PREFIX + name + SIZE_BEGIN + byte count + SIZE_END.
inline constexpr std::string_view SOURCE_FILE = " Source       File : ";
inline constexpr std::string_view COMPRESSED_FILE = " Compressed   File : ";
inline constexpr std::string_view DECOMPRESSED_FILE = " DeCompressed File : ";
inline constexpr std::string_view SIZE_BEGIN = "  [ ";
inline constexpr std::string_view SIZE_END = " Bytes] \n";

inline constexpr std::string_view COMPRESS_SUCCESS = "\n Compress Sucess !! \n";
inline constexpr std::string_view DECOMPRESS_SUCCESS = "\n DeCompress Sucess !! \n";

inline constexpr std::string_view CANNOT_OPEN_SOURCE = "\n Cannot open Source File !! \n";
inline constexpr std::string_view CANNOT_READ_SOURCE = "\n Cannot read Source File !! \n";
inline constexpr std::string_view SOURCE_TOO_LARGE =
    "\n Source File is too large : 4 GiB or more cannot be packed !! \n";
inline constexpr std::string_view NOT_GZ_FILE = "\nERROR : It's not .gz File !! \n";
inline constexpr std::string_view OUT_OF_MEMORY = "out of memory\n";

inline constexpr std::string_view MEM_ERROR_ON_COMPRESS = "out of memory MEM_Error_on_Compress\n";
inline constexpr std::string_view BUF_ERROR_ON_COMPRESS = "out of memory BUF_Error_on_Compress\n";
inline constexpr std::string_view STREAM_ERROR_ON_COMPRESS = "out of memory STREAM_Error_on_Compress\n";
inline constexpr std::string_view MEM_ERROR_ON_UNCOMPRESS = "out of memory MEM_Error_on_UnCompress \n";
inline constexpr std::string_view BUF_ERROR_ON_UNCOMPRESS = "out of memory BUF_Error_on_UnCompress \n";
inline constexpr std::string_view STREAM_ERROR_ON_UNCOMPRESS = "out of memory STREAM_Error_on_UnCompress \n";
// A stream that zlib refuses as data (or any other unexpected result).
inline constexpr std::string_view DAMAGED_PACKED_FILE =
    "\n ERROR : Packed File is damaged or not a packed file !! \n";

inline constexpr std::string_view CANNOT_CREATE_DESTINATION = "\n Cannot create Destination File !! \n";
inline constexpr std::string_view CANNOT_WRITE_DESTINATION = "\n Cannot write Destination File !! \n";

}  // namespace text

// The program's name, as it starts its standard-error lines.
inline constexpr std::string_view PROGRAM_NAME = "ORB_ZIP";

inline constexpr int EXIT_SUCCESS_STATUS = 1;
inline constexpr int EXIT_FAILURE_STATUS = 0;

// The level when no level word is given.
inline constexpr int DEFAULT_LEVEL = 9;
// The most words a command line may have (mode, level, name); more, or
// none, print the usage.
inline constexpr size_t MAX_WORDS = 3;

enum class Mode { compress, decompress };

// The console line for a failure of the packed file library while packing
// or unpacking: zlib's memory, buffer and stream error lines for the kinds
// memory, room and argument, the too-large line for limit, and otherwise the
// stream error line when packing and the damaged-file line when unpacking.
std::string_view failure_line(Mode mode, const Error& error);

// The whole run: `args` are the command-line words after the program name,
// names are relative to the current directory. Prints the console lines to
// `out`; a file that cannot be opened, read or written is also named on
// `err` with the system's reason ("ORB_ZIP: <file>: <reason>"). Returns the
// exit status (1 success, 0 failure or usage).
int run_orb_zip(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kopra::compressor
