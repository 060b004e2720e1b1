#include "render/kernel_x87.h"

#include <cstddef>
#include <cstring>

namespace vortelle {

namespace {

using Extended = long double;

bool same_bits(const Extended& a, const Extended& b) noexcept {
    // Sign, exponent and 64-bit significand; the rest of the object is padding.
    return std::memcmp(&a, &b, 10) == 0;
}

int portable_count(double cr, double ci, int max_iterations) noexcept {
    return escape_count_from(cr, ci, cr, ci, 0, max_iterations);
}

#if defined(__x86_64__) && defined(__GNUC__)

// Two samples, A and B, in flight. The assembly reads and writes this block through one base
// register, so the offsets below are part of the code.
struct X87Pair {
    Extended zr[2];  // offsets 0 (A), 16 (B)
    Extended zi[2];  // offsets 32 (A), 48 (B)
    double cr[2];    // offsets 64 (A), 72 (B)
    double ci[2];    // offsets 80 (A), 88 (B)
};
static_assert(sizeof(Extended) == 16 && offsetof(X87Pair, zr) == 0 && offsetof(X87Pair, zi) == 32 &&
              offsetof(X87Pair, cr) == 64 && offsetof(X87Pair, ci) == 80);

enum PairExit { kBudgetDone = 0, kAEscaped = 1, kBEscaped = 2 };

// Runs up to `steps` (>= 1) rounds. A round tests A (zr2 + zi2 < 4) and steps it, then tests
// and steps B. Leaves with the state stored back in p and `steps` counting the rounds not begun:
//   kBudgetDone  every round done;
//   kAEscaped    A failed its test at the start of a round (neither sample stepped in it);
//   kBEscaped    B failed its test after A had stepped in that round.
// One step is, in this order and all in extended precision:
//   zr2 = zr*zr, zi2 = zi*zi, test, t = zr2 - zi2, u = (zr*zi)*2, zr = t + cr, zi = u + ci.
// Adding the double cr/ci straight from memory widens it exactly, as the C++ kernel does. The
// register stack between steps is [zrA ziA zrB ziB 4]; a step needs three more slots, so the two
// samples' chains of dependent multiplies and adds overlap in the FPU without spilling.
PairExit run_pair(X87Pair* p, int& steps) noexcept {
    int code;
    asm volatile(
        "fld1\n\t"
        "fadd %%st(0), %%st\n\t"
        "fadd %%st(0), %%st\n\t"  // 4, exactly
        "fldt 48(%[p])\n\t"
        "fldt 16(%[p])\n\t"
        "fldt 32(%[p])\n\t"
        "fldt 0(%[p])\n\t"  // [zrA ziA zrB ziB 4]
        "1:\n\t"
        // --- A ---
        "fld %%st(0)\n\t"
        "fmul %%st(0), %%st\n\t"  // zr2A
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2A zr2A zrA ziA zrB ziB 4]
        "fld %%st(0)\n\t"
        "fadd %%st(2), %%st\n\t"    // zi2A + zr2A (the same sum either way round)
        "fcomip %%st(7), %%st\n\t"  // against 4; unordered sets PF
        "jp 5f\n\t"
        "jae 5f\n\t"
        "fsubrp %%st, %%st(1)\n\t"  // [tA zrA ziA ...]: t = zr2 - zi2
        "fxch %%st(1)\n\t"
        "fmulp %%st, %%st(2)\n\t"  // [tA pA ...]: p = zr*zi
        "faddl 64(%[p])\n\t"       // zrA' = t + cr
        "fxch %%st(1)\n\t"
        "fadd %%st(0), %%st\n\t"  // u = p*2 (a doubling is exact either way)
        "faddl 80(%[p])\n\t"      // ziA' = u + ci
        "fxch %%st(1)\n\t"        // [zrA' ziA' zrB ziB 4]
        // --- B: the same with the sample two slots further down ---
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2B zr2B zrA ziA zrB ziB 4]
        "fld %%st(0)\n\t"
        "fadd %%st(2), %%st\n\t"
        "fcomip %%st(7), %%st\n\t"
        "jp 6f\n\t"
        "jae 6f\n\t"
        "fsubrp %%st, %%st(1)\n\t"  // [tB zrA ziA zrB ziB 4]
        "fxch %%st(3)\n\t"
        "fmulp %%st, %%st(4)\n\t"  // [zrA ziA tB pB 4]
        "fxch %%st(2)\n\t"
        "faddl 72(%[p])\n\t"
        "fxch %%st(2)\n\t"  // [zrA ziA zrB' pB 4]
        "fxch %%st(3)\n\t"
        "fadd %%st(0), %%st\n\t"
        "faddl 88(%[p])\n\t"
        "fxch %%st(3)\n\t"  // [zrA ziA zrB' ziB' 4]
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        "xor %[code], %[code]\n\t"
        "jmp 9f\n\t"
        "5:\n\t"  // leave the two squares of the failed test
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "mov $1, %[code]\n\t"
        "jmp 9f\n\t"
        "6:\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "mov $2, %[code]\n\t"
        "9:\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"  // the stack is empty again
        : [n] "+r"(steps), [code] "=&r"(code)
        : [p] "r"(p)
        : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    return static_cast<PairExit>(code);
}

void x87_counts(const double* cr, int count, double ci, int max_iterations,
                std::uint16_t* out) noexcept {
    X87Pair p;
    int sample[2];  // index into cr of the sample in each lane, -1 when the lane is empty
    int k[2] = {0, 0};
    int next = 0;
    const auto load = [&](int lane) {
        // A sample that fails its first test never needs a lane.
        while (next < count) {
            const Extended r = cr[next];
            const Extended i = ci;
            if (!(r * r + i * i < 4) || max_iterations == 0) {
                out[next++] = 0;
                continue;
            }
            sample[lane] = next;
            p.zr[lane] = r;
            p.zi[lane] = i;
            p.cr[lane] = cr[next];
            p.ci[lane] = ci;
            k[lane] = 0;
            ++next;
            return;
        }
        sample[lane] = -1;
    };
    load(0);
    load(1);
    while (sample[0] >= 0 && sample[1] >= 0) {
        const int budget = max_iterations - (k[0] > k[1] ? k[0] : k[1]);
        if (budget == 0) {
            for (int lane = 0; lane < 2; ++lane) {
                if (k[lane] == max_iterations) {
                    out[sample[lane]] = static_cast<std::uint16_t>(max_iterations);
                    load(lane);
                }
            }
            continue;
        }
        int left = budget;
        const PairExit exit = run_pair(&p, left);
        const int rounds = budget - left;
        switch (exit) {
            case kBudgetDone:
                k[0] += budget;
                k[1] += budget;
                break;
            case kAEscaped:
                // `left` still counts the round in which A failed its test.
                k[0] += rounds;
                k[1] += rounds;
                out[sample[0]] = static_cast<std::uint16_t>(k[0]);
                load(0);
                break;
            case kBEscaped:
                k[0] += rounds + 1;
                k[1] += rounds;
                out[sample[1]] = static_cast<std::uint16_t>(k[1]);
                load(1);
                break;
        }
    }
    // At most one sample is left: finish it alone.
    for (int lane = 0; lane < 2; ++lane) {
        if (sample[lane] >= 0) {
            out[sample[lane]] = static_cast<std::uint16_t>(escape_count_from(
                p.zr[lane], p.zi[lane], p.cr[lane], p.ci[lane], k[lane], max_iterations));
        }
    }
}

constexpr bool kHaveX87Pair = true;

#else

constexpr bool kHaveX87Pair = false;

#endif

}  // namespace

int escape_count_from(Extended zr, Extended zi, Extended cr, Extended ci, int k,
                      int max_iterations) noexcept {
    Extended zr2 = zr * zr;
    Extended zi2 = zi * zi;
    Extended saved_r = zr;
    Extended saved_i = zi;
    int power = 1;
    int since_saved = 0;
    while (zr2 + zi2 < 4 && k < max_iterations) {
        ++k;
        const Extended t = zr2 - zi2;
        const Extended u = (zr * zi) * 2;
        zr = t + cr;
        zi = u + ci;
        zr2 = zr * zr;
        zi2 = zi * zi;
        if (same_bits(zr, saved_r) && same_bits(zi, saved_i)) {
            return max_iterations;
        }
        if (++since_saved == power) {
            saved_r = zr;
            saved_i = zi;
            power *= 2;
            since_saved = 0;
        }
    }
    return k;
}

bool kernel_available(KernelKind kind) noexcept {
    return kind == KernelKind::Portable || kHaveX87Pair;
}

KernelKind best_kernel() noexcept {
    return kHaveX87Pair ? KernelKind::X87Pair : KernelKind::Portable;
}

void escape_counts(KernelKind kind, const double* cr, int count, double ci, int max_iterations,
                   std::uint16_t* out) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kind == KernelKind::X87Pair) {
        x87_counts(cr, count, ci, max_iterations, out);
        return;
    }
#else
    (void)kind;
#endif
    for (int n = 0; n < count; ++n) {
        out[n] = static_cast<std::uint16_t>(portable_count(cr[n], ci, max_iterations));
    }
}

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

void ensure_x87_extended_precision() noexcept {
    const unsigned short cw = control_word();
    if ((cw & kPrecisionAndRounding) != kExtendedNearest) {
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
