#pragma once
// The saved-views file: two lines per entry, oldest first, only ever appended to.
//   name line     the name byte for byte, possibly empty, CR LF
//   numbers line  x_min y_min x_max y_max in the 23-character file form, single blanks, CR LF
// Every function opens and closes the file within the call (seek_entry works on an open file).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/text_file.h"

namespace vortelle {

inline constexpr const char* kCoordinatesFile = "coordinates.txt";

// Longest number token; a longer run of bytes is cut here and its rest is the next token.
inline constexpr std::size_t kMaxNumberToken = 64;

// Whether tok, of any length, is one whole number as read_four_bounds reads a token:
// sign? digit* ("." digit*)? ([Ee] sign? digit+)?, "." and "E7" being zero, a lone sign not.
bool is_number_token(std::string_view tok);

// A number token (is_number_token) that read_four_bounds takes whole: tok itself when it fits in
// kMaxNumberToken bytes, else its sign, its first 40 significant digits (twice what an extended
// value holds) and the power of ten they need.
std::string fit_number_token(std::string_view tok);

// Reads four numbers from the current position, then skips to the end of that line.
// Bytes up to 32 (other than 26) separate numbers, so line ends are no boundary. A number
// missing at the end of the file reads as 0. store(i, value) runs for i = 0, 1, 2, 3 as soon as
// each number is read. A malformed token stores the integer of its digits read before the
// offending byte (no sign, no scaling); once all four are read and the line is skipped, a
// malformed token raises InOutError(106) "Invalid numeric input". Read errors raise at once.
void read_four_bounds(TextFile& f, const std::function<void(int, long double)>& store);

// The names of all entries in file order: while not at the end, read a line (the name) and
// skip one (its numbers). An empty last line is one more, empty, name. Only a regular file is
// read (FileKinds::Regular); a line longer than kMaxLineBytes raises LineTooLongError.
std::vector<std::string> list_entry_names(const std::string& path);

// The names of a listing, for a list that shows them all: every name's bytes followed by a CR
// (which no name holds) in blocks of 1 MiB, and where every 64th name starts. About the bytes of
// the names and one more for each, against a string per name (32 bytes and more each).
class EntryNameList {
  public:
    // Lists path as list_entry_names does, with the same errors. Memory running out raises
    // std::bad_alloc with nothing kept.
    static EntryNameList read(const std::string& path);

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // Name index (below size()), valid while the list lives unchanged.
    std::string_view operator[](std::size_t index) const;

    void push_back(std::string_view name);
    void clear() noexcept;

  private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    static constexpr std::size_t kNamesPerMark = 64;
    std::vector<std::string> blocks_;   // each reserved at kBlockBytes and never grown past it
    std::vector<std::uint64_t> marks_;  // start of name k * kNamesPerMark: block * size + offset
    std::size_t count_ = 0;
};

// The same listing from the current position of f, handing each name to each as it is read, so
// a stream of any length is listed in bounded memory.
void for_each_entry_name(TextFile& f, const std::function<void(const std::string& name)>& each);

// Positions f, opened at its start, just after the name line of entry index (from 0): skips
// 2 * index lines, then reads and drops the name line. Past the end it simply stays at the
// end, so the numbers then read as 0. A negative index raises RangeError.
void seek_entry(TextFile& f, int index);

// As seek_entry, but returns whether the listing of f holds entry index at all, so one read of
// a file (or a pipe) both checks the index and finds the entry. False for a negative index.
bool seek_listed_entry(TextFile& f, int index);

// A region that the picture cannot map: a bound that is not a finite number, or zero width or
// height. Raises VortelleError "This entry cannot be loaded: its coordinates are not finite
// numbers" or "...: its region has zero width or zero height"; returns for any other region.
void check_loadable_region(long double x_min, long double y_min, long double x_max,
                           long double y_max);

// Whether an entry keeps the region: its numbers, in the file's 15 digits and read back, move
// no bound by more than 1 % of its side (and the sides keep a size). Deeper views need a location
// file.
bool entry_holds_region(long double x_min, long double y_min, long double x_max, long double y_max);

// Appends one entry: opens path for appending (it must exist), writes the name, CR LF, the
// numbers line and CR LF in one piece, and closes. After a failure the file holds none of it
// (see TextFile::write); entries saved at the same time by other processes stay whole.
void append_entry(const std::string& path, std::string_view name, long double x_min,
                  long double y_min, long double x_max, long double y_max);

}  // namespace vortelle
