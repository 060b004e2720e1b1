// The x87 kernels: two or three samples of a row in the FPU registers at once.
#include "core/classic/row_kernels.h"

#if defined(VORTELLE_HAVE_X87_KERNELS)

#include <cstddef>

namespace vortelle {

namespace {

// One row's samples worked through Lanes lanes (A, B, C). The assembly reads and writes this
// block through one base register, so the offsets asserted below are part of the code.
template <int Lanes>
struct X87Row {
    Extended zr[Lanes];  // state of each lane, on entry and on leaving
    Extended zi[Lanes];
    double cr[Lanes];  // the lanes' samples
    double ci;         // the row's imaginary part
    const double* samples;
    std::uint16_t* out;
    std::int32_t next;  // next sample to hand to a lane
    std::int32_t count;
    std::int32_t index[Lanes];     // sample in each lane
    std::int32_t start[Lanes];     // round in which the lane's sample took (or would take) step 1
    std::int32_t deadline[Lanes];  // start + limit
    std::int32_t limit;
    std::int32_t round;  // rounds done, on leaving
};
static_assert(sizeof(Extended) == 16);
static_assert(offsetof(X87Row<2>, zi) == 32 && offsetof(X87Row<2>, cr) == 64 &&
              offsetof(X87Row<2>, ci) == 80 && offsetof(X87Row<2>, samples) == 88 &&
              offsetof(X87Row<2>, out) == 96 && offsetof(X87Row<2>, next) == 104 &&
              offsetof(X87Row<2>, count) == 108 && offsetof(X87Row<2>, index) == 112 &&
              offsetof(X87Row<2>, start) == 120 && offsetof(X87Row<2>, deadline) == 128 &&
              offsetof(X87Row<2>, limit) == 136 && offsetof(X87Row<2>, round) == 140);
static_assert(offsetof(X87Row<3>, zi) == 48 && offsetof(X87Row<3>, cr) == 96 &&
              offsetof(X87Row<3>, ci) == 120 && offsetof(X87Row<3>, samples) == 128 &&
              offsetof(X87Row<3>, out) == 136 && offsetof(X87Row<3>, next) == 144 &&
              offsetof(X87Row<3>, count) == 148 && offsetof(X87Row<3>, index) == 152 &&
              offsetof(X87Row<3>, start) == 164 && offsetof(X87Row<3>, deadline) == 176 &&
              offsetof(X87Row<3>, limit) == 188 && offsetof(X87Row<3>, round) == 192);

// A sample in a lane: its state after k steps.
struct InFlight {
    Extended zr, zi;
    double cr;
    int index;
    int k;
};

const float kFour = 4.0f;

// Works through the row's samples two at a time until a lane finishes and no sample is left for
// it; both lanes hold a sample on entry, fresh or part-way through its orbit. Returns the lane that
// ran dry (0 = A, 1 = B). A round steps A, then B. Before a lane's step come the loop's two tests:
// k < limit (the round reached the lane's deadline) and zr2 + zi2 < 4. When either fails the
// sample's count is k = round - start, which goes to out[], and the lane takes the next sample,
// whose first step comes in the next round. One step is Orbit's, in this order and all in extended
// precision:
//   zr2 = zr*zr, zi2 = zi*zi, test, t = zr2 - zi2, u = (zr*zi)*2, zr = t + cr, zi = u + ci.
// Adding the double cr/ci straight from memory widens it exactly, as the C++ kernel does. The
// register stack between steps is [zrA ziA zrB ziB 4]; a step needs three more slots, so the two
// samples' chains of dependent multiplies and adds overlap in the FPU without spilling.
int run_pair(X87Row<2>* p) noexcept {
    int dry;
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
        "mov $0, %[dry]\n\t"  // A ran dry; B holds a sample
        "jmp 10f\n\t"
        "9:\n\t"
        "mov $1, %[dry]\n\t"  // B ran dry; A holds a sample (and has stepped this round)
        "10:\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"  // the stack is empty again
        : [g] "+r"(round), [dry] "=&r"(dry)
        : [p] "r"(p), [four] "m"(kFour)
        : "memory", "cc", "rax", "rcx", "rdx", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
          "st(6)", "st(7)");
    p->round = round;
    return dry;
}

// The same with three lanes. Their six values fill six of the eight registers, so a step has two
// slots to spare: p = zr*zi goes to a new slot and the squares replace zr and zi; the sum for the
// test takes the second slot, and once t = zr2 - zi2 has freed zi2's, 4 is loaded into it from
// memory and compared. The stack between steps is [zrA ziA zrB ziB zrC ziC]; each step is laid
// out as A's is, with fxch bringing its operands to the top and taking the results back.
// The comparison's "not above" also catches an unordered sum, so NaN escapes at once as in
// Orbit::bounded().
int run_triple(X87Row<3>* p) noexcept {
    int dry;
    int round = p->round;
    asm volatile(
        "fldt 80(%[p])\n\t"
        "fldt 32(%[p])\n\t"
        "fldt 64(%[p])\n\t"
        "fldt 16(%[p])\n\t"
        "fldt 48(%[p])\n\t"
        "fldt 0(%[p])\n\t"  // [zrA ziA zrB ziB zrC ziC]
        "1:\n\t"
        // --- A ---
        "cmp 176(%[p]), %[g]\n\t"
        "je 4f\n\t"
        "fld %%st(0)\n\t"
        "fmul %%st(2), %%st\n\t"  // [p zr zi ...]: p = zr*zi
        "fxch %%st(1)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fxch %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2 p zr2 ...]
        "fld %%st(2)\n\t"
        "fadd %%st(1), %%st\n\t"  // [sum zi2 p zr2 ...]: sum = zr2 + zi2
        "fxch %%st(1)\n\t"
        "fsubrp %%st, %%st(3)\n\t"  // [sum p t ...]: t = zr2 - zi2
        "flds %[four]\n\t"
        "fcomip %%st(1), %%st\n\t"  // 4 against the sum
        "fstp %%st(0)\n\t"          // [p t zrB ziB zrC ziC]
        "jbe 4f\n\t"                // not sum < 4: escaped
        "fadd %%st(0), %%st\n\t"    // u = p*2 (a doubling is exact either way)
        "faddl 120(%[p])\n\t"       // zi' = u + ci
        "fxch %%st(1)\n\t"
        "faddl 96(%[p])\n\t"  // zr' = t + cr: [zrA' ziA' zrB ziB zrC ziC]
        // --- B ---
        "2:\n\t"
        "cmp 180(%[p]), %[g]\n\t"
        "je 5f\n\t"
        "fld %%st(2)\n\t"
        "fmul %%st(4), %%st\n\t"  // [pB zrA ziA zrB ziB ...]
        "fxch %%st(3)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fxch %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2B zrA ziA pB zr2B ...]
        "fld %%st(4)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fxch %%st(1)\n\t"
        "fsubrp %%st, %%st(5)\n\t"  // [sum zrA ziA pB tB ...]
        "flds %[four]\n\t"
        "fcomip %%st(1), %%st\n\t"
        "fstp %%st(0)\n\t"  // [zrA ziA pB tB zrC ziC]
        "jbe 5f\n\t"
        "fxch %%st(2)\n\t"
        "fadd %%st(0), %%st\n\t"
        "faddl 120(%[p])\n\t"
        "fxch %%st(3)\n\t"
        "faddl 104(%[p])\n\t"
        "fxch %%st(2)\n\t"  // [zrA ziA zrB' ziB' zrC ziC]
        // --- C ---
        "3:\n\t"
        "cmp 184(%[p]), %[g]\n\t"
        "je 6f\n\t"
        "fld %%st(4)\n\t"
        "fmul %%st(6), %%st\n\t"  // [pC zrA ziA zrB ziB zrC ziC]
        "fxch %%st(5)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fxch %%st(6)\n\t"
        "fmul %%st(0), %%st\n\t"  // [zi2C zrA ziA zrB ziB pC zr2C]
        "fld %%st(6)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fxch %%st(1)\n\t"
        "fsubrp %%st, %%st(7)\n\t"  // [sum zrA ziA zrB ziB pC tC]
        "flds %[four]\n\t"
        "fcomip %%st(1), %%st\n\t"
        "fstp %%st(0)\n\t"  // [zrA ziA zrB ziB pC tC]
        "jbe 6f\n\t"
        "fxch %%st(4)\n\t"
        "fadd %%st(0), %%st\n\t"
        "faddl 120(%[p])\n\t"
        "fxch %%st(5)\n\t"
        "faddl 112(%[p])\n\t"
        "fxch %%st(4)\n\t"  // [zrA ziA zrB ziB zrC' ziC']
        "7:\n\t"
        "inc %[g]\n\t"
        "jmp 1b\n\t"

        // A is done; its two slots hold whatever the step left there.
        "4:\n\t"
        "mov 152(%[p]), %%ecx\n\t"
        "mov 136(%[p]), %%rdx\n\t"
        "mov %[g], %%eax\n\t"
        "sub 164(%[p]), %%eax\n\t"
        "mov %%ax, (%%rdx,%%rcx,2)\n\t"  // out[index] = round - start
        "mov 144(%[p]), %%ecx\n\t"
        "cmp 148(%[p]), %%ecx\n\t"
        "je 8f\n\t"
        "mov %%ecx, 152(%[p])\n\t"  // index = next++
        "mov 128(%[p]), %%rdx\n\t"
        "mov (%%rdx,%%rcx,8), %%rax\n\t"
        "mov %%rax, 96(%[p])\n\t"  // cr = samples[index]
        "inc %%ecx\n\t"
        "mov %%ecx, 144(%[p])\n\t"
        "lea 1(%q[g]), %%eax\n\t"
        "mov %%eax, 164(%[p])\n\t"  // start = round + 1
        "add 188(%[p]), %%eax\n\t"
        "mov %%eax, 176(%[p])\n\t"  // deadline = start + limit
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fldl 120(%[p])\n\t"
        "fldl 96(%[p])\n\t"  // z = c: [crA ci zrB ziB zrC ziC]
        "jmp 2b\n\t"

        // B likewise.
        "5:\n\t"
        "mov 156(%[p]), %%ecx\n\t"
        "mov 136(%[p]), %%rdx\n\t"
        "mov %[g], %%eax\n\t"
        "sub 168(%[p]), %%eax\n\t"
        "mov %%ax, (%%rdx,%%rcx,2)\n\t"
        "mov 144(%[p]), %%ecx\n\t"
        "cmp 148(%[p]), %%ecx\n\t"
        "je 9f\n\t"
        "mov %%ecx, 156(%[p])\n\t"
        "mov 128(%[p]), %%rdx\n\t"
        "mov (%%rdx,%%rcx,8), %%rax\n\t"
        "mov %%rax, 104(%[p])\n\t"
        "inc %%ecx\n\t"
        "mov %%ecx, 144(%[p])\n\t"
        "lea 1(%q[g]), %%eax\n\t"
        "mov %%eax, 168(%[p])\n\t"
        "add 188(%[p]), %%eax\n\t"
        "mov %%eax, 180(%[p])\n\t"
        "fldl 104(%[p])\n\t"
        "fstp %%st(3)\n\t"
        "fldl 120(%[p])\n\t"
        "fstp %%st(4)\n\t"  // [zrA ziA crB ci zrC ziC]
        "jmp 3b\n\t"

        // C likewise.
        "6:\n\t"
        "mov 160(%[p]), %%ecx\n\t"
        "mov 136(%[p]), %%rdx\n\t"
        "mov %[g], %%eax\n\t"
        "sub 172(%[p]), %%eax\n\t"
        "mov %%ax, (%%rdx,%%rcx,2)\n\t"
        "mov 144(%[p]), %%ecx\n\t"
        "cmp 148(%[p]), %%ecx\n\t"
        "je 10f\n\t"
        "mov %%ecx, 160(%[p])\n\t"
        "mov 128(%[p]), %%rdx\n\t"
        "mov (%%rdx,%%rcx,8), %%rax\n\t"
        "mov %%rax, 112(%[p])\n\t"
        "inc %%ecx\n\t"
        "mov %%ecx, 144(%[p])\n\t"
        "lea 1(%q[g]), %%eax\n\t"
        "mov %%eax, 172(%[p])\n\t"
        "add 188(%[p]), %%eax\n\t"
        "mov %%eax, 184(%[p])\n\t"
        "fldl 112(%[p])\n\t"
        "fstp %%st(5)\n\t"
        "fldl 120(%[p])\n\t"
        "fstp %%st(6)\n\t"  // [zrA ziA zrB ziB crC ci]
        "jmp 7b\n\t"

        "8:\n\t"
        "mov $0, %[dry]\n\t"
        "jmp 11f\n\t"
        "9:\n\t"
        "mov $1, %[dry]\n\t"
        "jmp 11f\n\t"
        "10:\n\t"
        "mov $2, %[dry]\n\t"
        "11:\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 64(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 80(%[p])\n\t"  // the stack is empty again
        : [g] "+r"(round), [dry] "=&r"(dry)
        : [p] "r"(p), [four] "m"(kFour)
        : "memory", "cc", "rax", "rcx", "rdx", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
          "st(6)", "st(7)");
    p->round = round;
    return dry;
}

template <int Lanes>
void fill_row(X87Row<Lanes>& p, const InFlight (&lanes)[Lanes], const double* samples, int next,
              int count, double ci, int max_iterations, std::uint16_t* out) noexcept {
    p.ci = ci;
    p.samples = samples;
    p.out = out;
    p.next = next;
    p.count = count;
    p.limit = max_iterations;
    p.round = 0;
    for (int lane = 0; lane < Lanes; ++lane) {
        p.zr[lane] = lanes[lane].zr;
        p.zi[lane] = lanes[lane].zi;
        p.cr[lane] = lanes[lane].cr;
        p.index[lane] = lanes[lane].index;
        // k steps done by round 0: as if the sample had started k rounds before.
        p.start[lane] = -lanes[lane].k;
        p.deadline[lane] = max_iterations - lanes[lane].k;
    }
}

// The samples still in flight when lane `dry` ran out of samples. Lanes before it have stepped
// in the round it stopped in; lanes after it have not.
template <int Lanes>
void lanes_left(const X87Row<Lanes>& p, int dry, InFlight (&left)[Lanes - 1]) noexcept {
    int n = 0;
    for (int lane = 0; lane < Lanes; ++lane) {
        if (lane != dry) {
            const int k = p.round - p.start[lane] + (lane < dry ? 1 : 0);
            left[n++] = {p.zr[lane], p.zi[lane], p.cr[lane], p.index[lane], k};
        }
    }
}

// Two samples in flight, then samples[next .. count), then the last one alone.
void pair_from(const InFlight (&lanes)[2], const double* samples, int next, int count, double ci,
               int max_iterations, std::uint16_t* out) noexcept {
    X87Row<2> p;
    fill_row(p, lanes, samples, next, count, ci, max_iterations, out);
    InFlight last[1];
    lanes_left(p, run_pair(&p), last);
    out[last[0].index] = static_cast<std::uint16_t>(
        escape_count_from(last[0].zr, last[0].zi, last[0].cr, ci, last[0].k, max_iterations));
}

InFlight fresh(const double* cr, int index, double ci) noexcept {
    return {cr[index], ci, cr[index], index, 0};
}

}  // namespace

void x87_pair_counts(const double* cr, int count, double ci, int max_iterations,
                     std::uint16_t* out) noexcept {
    if (count < 2) {
        portable_counts(cr, count, ci, max_iterations, out);
        return;
    }
    const InFlight lanes[2] = {fresh(cr, 0, ci), fresh(cr, 1, ci)};
    pair_from(lanes, cr, 2, count, ci, max_iterations, out);
}

void x87_triple_counts(const double* cr, int count, double ci, int max_iterations,
                       std::uint16_t* out) noexcept {
    if (count < 3) {
        x87_pair_counts(cr, count, ci, max_iterations, out);
        return;
    }
    const InFlight lanes[3] = {fresh(cr, 0, ci), fresh(cr, 1, ci), fresh(cr, 2, ci)};
    X87Row<3> p;
    fill_row(p, lanes, cr, 3, count, ci, max_iterations, out);
    // The row's last two samples go on two at a time.
    InFlight left[2];
    lanes_left(p, run_triple(&p), left);
    pair_from(left, cr, count, count, ci, max_iterations, out);
}

}  // namespace vortelle

#endif
