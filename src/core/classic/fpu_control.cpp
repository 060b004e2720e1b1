/*
 * Compares the calling thread's x87 control word with the required precision and rounding,
 * reloading it only on a mismatch; other architectures get stubs.
 */
#include "core/classic/fpu_control.h"

namespace vortelle {

#if defined(__x86_64__) || defined(__i386__)

namespace {
// Precision control (bits 8-9) 11 = 64-bit significand; rounding control (bits 10-11) 00 = nearest.
constexpr unsigned short kPrecisionAndRounding = 0x0F00;
constexpr unsigned short kExtendedNearest = 0x0300;

unsigned short control_word() noexcept {
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
}  // namespace

bool x87_extended_precision() noexcept {
    return (control_word() & kPrecisionAndRounding) == kExtendedNearest;
}

// Cheap to repeat: render_unit() calls it for every unit, and a matching word skips the load.
void ensure_x87_extended_precision() noexcept {
    const unsigned short cw = control_word();
    if ((cw & kPrecisionAndRounding) != kExtendedNearest) {
        // Bits outside the mask, exception masks included, survive: 0x027F becomes 0x037F.
        const unsigned short wanted =
            static_cast<unsigned short>((cw & ~kPrecisionAndRounding) | kExtendedNearest);
        asm volatile("fldcw %0" : : "m"(wanted));
    }
}

#else

bool x87_extended_precision() noexcept {
    return true;
}
void ensure_x87_extended_precision() noexcept {}

#endif

}  // namespace vortelle
