#include "core/files/saved_views.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/files/bound_text.h"

namespace vortelle {

namespace {

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

struct ParsedNumber {
    long double value;
    bool ok;
};

// sign? digit* ("." digit*)? ([Ee] sign? digit+)?, nothing more. A lone sign is malformed, while
// "." and "E7" are zero.
ParsedNumber parse_number(std::string_view tok) {
    std::size_t i = 0;
    bool negative = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) {
        negative = tok[i] == '-';
        ++i;
        if (i == tok.size()) {
            return {0.0L, false};
        }
    }
    // Up to 19 digits the integer is exact; beyond, each step rounds in extended.
    long double digits = 0.0L;
    int scale = 0;
    for (; i < tok.size() && is_digit(tok[i]); ++i) {
        digits = digits * 10.0L + static_cast<long double>(tok[i] - '0');
    }
    if (i < tok.size() && tok[i] == '.') {
        for (++i; i < tok.size() && is_digit(tok[i]); ++i) {
            digits = digits * 10.0L + static_cast<long double>(tok[i] - '0');
            --scale;
        }
    }
    if (i < tok.size() && (tok[i] == 'E' || tok[i] == 'e')) {
        ++i;
        bool exp_negative = false;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) {
            exp_negative = tok[i] == '-';
            ++i;
        }
        if (i == tok.size() || !is_digit(tok[i])) {
            return {digits, false};
        }
        // Far beyond any finite result; the cap only keeps the sum in range.
        constexpr int kExponentCap = 100000;
        int exponent = 0;
        for (; i < tok.size() && is_digit(tok[i]); ++i) {
            exponent = std::min(kExponentCap, exponent * 10 + (tok[i] - '0'));
        }
        scale += exp_negative ? -exponent : exponent;
    }
    if (i != tok.size()) {
        return {digits, false};
    }
    // Exact power of ten, one rounding: "0.75" is the extended value nearest to 0.75.
    const long double value = scale_pow10(digits, scale);
    return {negative ? -value : value, true};
}

}  // namespace

bool is_number_token(std::string_view tok) {
    ScopedNearestRounding nearest;
    return !tok.empty() && parse_number(tok).ok;
}

std::string fit_number_token(std::string_view tok) {
    if (tok.size() <= kMaxNumberToken) {
        return std::string(tok);
    }
    std::size_t i = 0;
    std::string out;
    if (tok[i] == '+' || tok[i] == '-') {
        if (tok[i] == '-') {
            out.push_back('-');
        }
        ++i;
    }
    // value = digits * 10^scale, leading zeros dropped as they change nothing.
    std::string digits;
    std::int64_t scale = 0;
    for (; i < tok.size() && is_digit(tok[i]); ++i) {
        if (!digits.empty() || tok[i] != '0') {
            digits.push_back(tok[i]);
        }
    }
    if (i < tok.size() && tok[i] == '.') {
        for (++i; i < tok.size() && is_digit(tok[i]); ++i) {
            if (!digits.empty() || tok[i] != '0') {
                digits.push_back(tok[i]);
            }
            --scale;
        }
    }
    if (i < tok.size() && (tok[i] == 'E' || tok[i] == 'e')) {
        ++i;
        const bool negative = i < tok.size() && tok[i] == '-';
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) {
            ++i;
        }
        // The reader caps its exponent far beyond any finite result, as here.
        constexpr std::int64_t kExponentCap = 100000;
        std::int64_t exponent = 0;
        for (; i < tok.size() && is_digit(tok[i]); ++i) {
            exponent = std::min(kExponentCap, exponent * 10 + (tok[i] - '0'));
        }
        scale += negative ? -exponent : exponent;
    }
    if (digits.empty()) {
        return out + "0";
    }
    constexpr std::size_t kKeptDigits = 40;
    if (digits.size() > kKeptDigits) {
        scale += static_cast<std::int64_t>(digits.size() - kKeptDigits);
        digits.resize(kKeptDigits);
    }
    // Any exponent past a million is as infinite or as zero as the original one.
    constexpr std::int64_t kScaleCap = 999999;
    scale = std::clamp(scale, -kScaleCap, kScaleCap);
    return out + digits + "E" + std::to_string(scale);
}

void read_four_bounds(TextFile& f, const std::function<void(int, long double)>& store) {
    ScopedNearestRounding nearest;
    bool malformed = false;
    for (int n = 0; n < 4; ++n) {
        int c = f.peek();
        while (c != TextFile::kEnd && c <= ' ') {
            f.get();
            c = f.peek();
        }
        if (c == TextFile::kEnd) {
            store(n, 0.0L);
            continue;
        }
        std::string tok;
        while (tok.size() < kMaxNumberToken && (c = f.peek()) != TextFile::kEnd && c > ' ') {
            tok.push_back(static_cast<char>(f.get()));
        }
        const ParsedNumber parsed = parse_number(tok);
        malformed = malformed || !parsed.ok;
        store(n, parsed.value);
    }
    f.skip_line();
    if (malformed) {
        throw InOutError(kIoInvalidNumericInput);
    }
}

void for_each_entry_name(TextFile& f, const std::function<void(const std::string& name)>& each) {
    while (!f.eof()) {
        const std::string name = f.read_line();
        f.skip_line();
        each(name);
    }
}

std::vector<std::string> list_entry_names(const std::string& path) {
    TextFile f = TextFile::open_read(path, FileKinds::Regular);
    std::vector<std::string> names;
    for_each_entry_name(f, [&names](const std::string& name) { names.push_back(name); });
    f.close();
    return names;
}

EntryNameList EntryNameList::read(const std::string& path) {
    TextFile f = TextFile::open_read(path, FileKinds::Regular);
    EntryNameList names;
    for_each_entry_name(f, [&names](const std::string& name) { names.push_back(name); });
    f.close();
    return names;
}

void EntryNameList::push_back(std::string_view name) {
    static_assert(kMaxLineBytes < kBlockBytes, "a name with its CR fits in one block");
    if (blocks_.empty() || blocks_.back().size() + name.size() + 1 > kBlockBytes) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlockBytes);
    }
    std::string& block = blocks_.back();
    if (count_ % kNamesPerMark == 0) {
        marks_.push_back(static_cast<std::uint64_t>(blocks_.size() - 1) * kBlockBytes +
                         block.size());
    }
    block.append(name);
    block.push_back('\r');
    ++count_;
}

std::string_view EntryNameList::operator[](std::size_t index) const {
    const std::uint64_t mark = marks_[index / kNamesPerMark];
    auto b = static_cast<std::size_t>(mark / kBlockBytes);
    auto offset = static_cast<std::size_t>(mark % kBlockBytes);
    // Every name ends with its CR in the block it starts in.
    for (std::size_t skip = index % kNamesPerMark;; --skip) {
        const std::string& block = blocks_[b];
        const std::size_t end = block.find('\r', offset);
        if (skip == 0) {
            return std::string_view(block).substr(offset, end - offset);
        }
        offset = end + 1;
        if (offset == block.size()) {
            ++b;
            offset = 0;
        }
    }
}

void EntryNameList::clear() noexcept {
    blocks_.clear();
    blocks_.shrink_to_fit();
    marks_.clear();
    marks_.shrink_to_fit();
    count_ = 0;
}

namespace {

// Skips 2 * index lines, stopping at the end rather than counting out a huge index.
void skip_entries(TextFile& f, int index) {
    for (std::int64_t k = 2 * std::int64_t{index}; k > 0 && !f.eof(); --k) {
        f.skip_line();
    }
}

}  // namespace

void seek_entry(TextFile& f, int index) {
    if (index < 0) {
        throw RangeError();
    }
    skip_entries(f, index);
    f.skip_line();
}

bool seek_listed_entry(TextFile& f, int index) {
    if (index < 0) {
        return false;
    }
    skip_entries(f, index);
    // The listing gives a name for every line it starts before the end, so entry index is
    // listed exactly when the end is not reached here.
    if (f.eof()) {
        return false;
    }
    f.skip_line();
    return true;
}

void check_loadable_region(long double x_min, long double y_min, long double x_max,
                           long double y_max) {
    for (const long double v : {x_min, y_min, x_max, y_max}) {
        if (!std::isfinite(v)) {
            throw VortelleError(
                "This entry cannot be loaded: its coordinates are not finite numbers");
        }
    }
    if (x_min == x_max || y_min == y_max) {
        throw VortelleError(
            "This entry cannot be loaded: its region has zero width or zero height");
    }
}

bool entry_holds_region(long double x_min, long double y_min, long double x_max,
                        long double y_max) {
    const long double bounds[] = {x_min, y_min, x_max, y_max};
    long double read[4] = {};
    try {
        TextFile f = TextFile::from_bytes(numbers_line(x_min, y_min, x_max, y_max));
        read_four_bounds(f, [&read](int n, long double v) { read[n] = v; });
    } catch (const VortelleError&) {
        return false;
    }
    for (int k = 0; k < 4; ++k) {
        const long double side = std::fabs(bounds[k % 2 + 2] - bounds[k % 2]);
        if (!std::isfinite(side) || side == 0 || !std::isfinite(read[k]) ||
            std::fabs(read[k] - bounds[k]) > side / 100) {
            return false;
        }
    }
    return true;
}

void append_entry(const std::string& path, std::string_view name, long double x_min,
                  long double y_min, long double x_max, long double y_max) {
    // One write of the whole entry: another window saving meanwhile, or a disk filling up,
    // cannot leave a name without its numbers and pair every later line wrongly.
    std::string entry(name);
    entry += "\r\n";
    entry += numbers_line(x_min, y_min, x_max, y_max);
    entry += "\r\n";
    TextFile f = TextFile::open_append(path);
    f.write(entry);
    f.close();
}

}  // namespace vortelle
