#include "core/kernels.h"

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

// One row's samples worked through two lanes, A and B. The assembly reads and writes this block
// through one base register, so the offsets below are part of the code.
struct X87Row {
    Extended zr[2];            // 0 (A), 16 (B): state of each lane, on leaving
    Extended zi[2];            // 32, 48
    double cr[2];              // 64, 72: the lanes' samples
    double ci;                 // 80: the row's imaginary part
    const double* samples;     // 88
    std::uint16_t* out;        // 96
    std::int32_t next;         // 104: next sample to hand to a lane
    std::int32_t count;        // 108
    std::int32_t index[2];     // 112, 116: sample in each lane
    std::int32_t start[2];     // 120, 124: round in which the lane's sample took its first step
    std::int32_t deadline[2];  // 128, 132: start + limit
    std::int32_t limit;        // 136
    std::int32_t round;        // 140: rounds done, on leaving
};
static_assert(sizeof(Extended) == 16 && offsetof(X87Row, zi) == 32 && offsetof(X87Row, cr) == 64 &&
              offsetof(X87Row, ci) == 80 && offsetof(X87Row, samples) == 88 &&
              offsetof(X87Row, out) == 96 && offsetof(X87Row, next) == 104 &&
              offsetof(X87Row, count) == 108 && offsetof(X87Row, index) == 112 &&
              offsetof(X87Row, start) == 120 && offsetof(X87Row, deadline) == 128 &&
              offsetof(X87Row, limit) == 136 && offsetof(X87Row, round) == 140);

// The lane left holding a sample when the row's samples ran out.
enum class LeftLane { B = 1, A = 2 };

const float kFour = 4.0f;

// Works through the row's samples two at a time until a lane finishes and no sample is left for
// it; both lanes hold a sample on entry. A round steps A, then B. Before a lane's step come the
// loop's two tests: k < limit (the round reached the lane's deadline) and zr2 + zi2 < 4. When
// either fails the sample's count is k = round - start, which goes to out[], and the lane takes
// the next sample, whose first step comes in the next round.
// One step is, in this order and all in extended precision:
//   zr2 = zr*zr, zi2 = zi*zi, test, t = zr2 - zi2, u = (zr*zi)*2, zr = t + cr, zi = u + ci.
// Adding the double cr/ci straight from memory widens it exactly, as the C++ kernel does. The
// register stack between steps is [zrA ziA zrB ziB 4]; a step needs three more slots, so the two
// samples' chains of dependent multiplies and adds overlap in the FPU without spilling.
LeftLane run_row(X87Row* p) noexcept {
    int left;
    int round = p->round;
    asm volatile(
        "flds %[four]\n\t"
        "fldt 48(%[p])\n\t"
        "fldt 16(%[p])\n\t"
        "fldt 32(%[p])\n\t"
        "fldt 0(%[p])\n\t"  // [zrA ziA zrB ziB 4]
        "1:\n\t"
        // --- A ---
        "cmp 128(%[p]), %[g]\n\t"
        "je 4f\n\t"
        "fld %%st(0)\n\t"
        "fmul %%st(0), %%st\n\t"  // zr2A
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2A zr2A zrA ziA zrB ziB 4]
        "fld %%st(0)\n\t"
        "fadd %%st(2), %%st\n\t"    // zi2A + zr2A (the same sum either way round)
        "fcomip %%st(7), %%st\n\t"  // against 4; unordered sets PF
        "jp 3f\n\t"
        "jae 3f\n\t"
        "fsubrp %%st, %%st(1)\n\t"  // [tA zrA ziA ...]: t = zr2 - zi2
        "fxch %%st(1)\n\t"
        "fmulp %%st, %%st(2)\n\t"  // [tA pA ...]: p = zr*zi
        "faddl 64(%[p])\n\t"       // zrA' = t + cr
        "fxch %%st(1)\n\t"
        "fadd %%st(0), %%st\n\t"  // u = p*2 (a doubling is exact either way)
        "faddl 80(%[p])\n\t"      // ziA' = u + ci
        "fxch %%st(1)\n\t"        // [zrA' ziA' zrB ziB 4]
        // --- B: the same with the sample two slots further down ---
        "2:\n\t"
        "cmp 132(%[p]), %[g]\n\t"
        "je 6f\n\t"
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2B zr2B zrA ziA zrB ziB 4]
        "fld %%st(0)\n\t"
        "fadd %%st(2), %%st\n\t"
        "fcomip %%st(7), %%st\n\t"
        "jp 5f\n\t"
        "jae 5f\n\t"
        "fsubrp %%st, %%st(1)\n\t"  // [tB zrA ziA zrB ziB 4]
        "fxch %%st(3)\n\t"
        "fmulp %%st, %%st(4)\n\t"  // [zrA ziA tB pB 4]
        "fxch %%st(2)\n\t"
        "faddl 72(%[p])\n\t"
        "fxch %%st(2)\n\t"  // [zrA ziA zrB' pB 4]
        "fxch %%st(3)\n\t"
        "fadd %%st(0), %%st\n\t"
        "faddl 80(%[p])\n\t"
        "fxch %%st(3)\n\t"  // [zrA ziA zrB' ziB' 4]
        "7:\n\t"
        "inc %[g]\n\t"
        "jmp 1b\n\t"

        // A is done: drop the squares of its failed test, if any.
        "3:\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "4:\n\t"
        "mov 112(%[p]), %%ecx\n\t"
        "mov 96(%[p]), %%rdx\n\t"
        "mov %[g], %%eax\n\t"
        "sub 120(%[p]), %%eax\n\t"
        "mov %%ax, (%%rdx,%%rcx,2)\n\t"  // out[index] = round - start
        "mov 104(%[p]), %%ecx\n\t"
        "cmp 108(%[p]), %%ecx\n\t"
        "je 8f\n\t"
        "mov %%ecx, 112(%[p])\n\t"  // index = next++
        "mov 88(%[p]), %%rdx\n\t"
        "mov (%%rdx,%%rcx,8), %%rax\n\t"
        "mov %%rax, 64(%[p])\n\t"  // cr = samples[index]
        "inc %%ecx\n\t"
        "mov %%ecx, 104(%[p])\n\t"
        "lea 1(%q[g]), %%eax\n\t"
        "mov %%eax, 120(%[p])\n\t"  // start = round + 1
        "add 136(%[p]), %%eax\n\t"
        "mov %%eax, 128(%[p])\n\t"  // deadline = start + limit
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fldl 80(%[p])\n\t"
        "fldl 64(%[p])\n\t"  // z = c: [crA ci zrB ziB 4]
        "jmp 2b\n\t"

        // B likewise.
        "5:\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "6:\n\t"
        "mov 116(%[p]), %%ecx\n\t"
        "mov 96(%[p]), %%rdx\n\t"
        "mov %[g], %%eax\n\t"
        "sub 124(%[p]), %%eax\n\t"
        "mov %%ax, (%%rdx,%%rcx,2)\n\t"
        "mov 104(%[p]), %%ecx\n\t"
        "cmp 108(%[p]), %%ecx\n\t"
        "je 9f\n\t"
        "mov %%ecx, 116(%[p])\n\t"
        "mov 88(%[p]), %%rdx\n\t"
        "mov (%%rdx,%%rcx,8), %%rax\n\t"
        "mov %%rax, 72(%[p])\n\t"
        "inc %%ecx\n\t"
        "mov %%ecx, 104(%[p])\n\t"
        "lea 1(%q[g]), %%eax\n\t"
        "mov %%eax, 124(%[p])\n\t"
        "add 136(%[p]), %%eax\n\t"
        "mov %%eax, 132(%[p])\n\t"
        "fldl 72(%[p])\n\t"
        "fstp %%st(3)\n\t"
        "fldl 80(%[p])\n\t"
        "fstp %%st(4)\n\t"  // [zrA ziA crB ci 4]
        "jmp 7b\n\t"

        "8:\n\t"
        "mov $1, %[left]\n\t"  // A ran dry; B holds a sample
        "jmp 10f\n\t"
        "9:\n\t"
        "mov $2, %[left]\n\t"  // B ran dry; A holds a sample (and has stepped this round)
        "10:\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"  // the stack is empty again
        : [g] "+r"(round), [left] "=&r"(left)
        : [p] "r"(p), [four] "m"(kFour)
        : "memory", "cc", "rax", "rcx", "rdx", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
          "st(6)", "st(7)");
    p->round = round;
    return static_cast<LeftLane>(left);
}

void x87_counts(const double* cr, int count, double ci, int max_iterations,
                std::uint16_t* out) noexcept {
    if (count < 2) {
        if (count == 1) {
            out[0] = static_cast<std::uint16_t>(portable_count(cr[0], ci, max_iterations));
        }
        return;
    }
    X87Row p;
    p.ci = ci;
    p.samples = cr;
    p.out = out;
    p.next = 2;
    p.count = count;
    p.limit = max_iterations;
    p.round = 0;
    for (int lane = 0; lane < 2; ++lane) {
        p.zr[lane] = cr[lane];
        p.zi[lane] = ci;
        p.cr[lane] = cr[lane];
        p.index[lane] = lane;
        p.start[lane] = 0;
        p.deadline[lane] = max_iterations;
    }
    // The last sample finishes alone.
    const LeftLane left = run_row(&p);
    const int lane = left == LeftLane::A ? 0 : 1;
    const int k = p.round - p.start[lane] + (left == LeftLane::A ? 1 : 0);
    out[p.index[lane]] = static_cast<std::uint16_t>(
        escape_count_from(p.zr[lane], p.zi[lane], p.cr[lane], p.ci, k, max_iterations));
}

constexpr bool kHaveX87Pair = true;

#else

constexpr bool kHaveX87Pair = false;

#endif

}  // namespace

int escape_count_from(Extended zr, Extended zi, double cr_in, double ci_in, int k,
                      int max_iterations) noexcept {
    const Extended cr = cr_in;
    const Extended ci = ci_in;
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
