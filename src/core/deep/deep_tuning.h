#pragma once
// The deep engine's tuning constants in one place, each with how it was found. The accuracy
// figures compare against direct MPFR counts at the deep benchmark locations (1e14, 1e50, 5e227,
// 1e1086); the times are whole renders there.

#include <cstddef>
#include <cstdint>

namespace vortelle {

// --- Skip tables: the fraction of the kept terms that the dropped ones may reach ---

// Bilinear tables, every type: measured against direct MPFR counts (see the deep benchmark).
inline constexpr double kDefaultBlaEpsilon = 0x1p-50;
// Quadratic tables in double: kDefaultBlaEpsilon, the bilinear tables' own, where the dropped
// terms stay near double's own rounding. Against direct MPFR counts (default recounts) 2^-42,
// 2^-46 and 2^-50 lost 5, 2 and 0 pixels of 48 x 27 in the seahorse valley at 1e12 (20,000
// iterations), 229, 150 and 86 of 160 x 90 at 1e12 about the 5e227 location's centre, and 48,
// 25 and 18 at 1e25; without the tables 0, 83 and 27 were off, and 2^-52 gave 80 and 19, so
// below 2^-50 the tables' drops no longer tell beside double's rounding. At the 1e50 location
// (160 x 90) 2^-42 lost 19 (by up to 146), 2^-50 15, no tables 24. It costs time: whole renders
// there at 640 x 360 took 1.05 s against 0.76 s at 2^-42 (medians of 10, 6 threads on 15 busy
// cores; processor time 3.6 s against 2.5), at 1e14 about 6 % longer (0.60 s of processor time
// against 0.55).
inline constexpr double kQuadraticEpsilonDouble = kDefaultBlaEpsilon;
// The quad tables that recount uncertain long-double pixels, whose dropped terms must stay near
// quad's own rounding: at 5e227 the two pixels long double loses came out wrong again with 2^-50
// and right with 2^-80.
inline constexpr double kQuadEpsilon = 0x1p-80;

// The double-double tables that recount in its place where the view lies in its range (see
// kDoubleDoubleFloor), whose counts are final too. Against direct MPFR counts: in the seahorse
// valley at 1e12, 20,000 iterations, 160 x 90 (670 pixels recounted), 98 pixels wrong at 2^-50,
// 24 at 2^-64, one at 2^-80 and at 2^-100, the pixel that the quad recount gets wrong too. At
// 5e227, 640 x 360 by default (2,211 recounted, bilinear tables), 2^-80 made 37 pixels wrong
// that quad counts right; at 2^-100 it differs from quad on 85 pixels, right on 71 of them and
// wrong on the other 14, which quad gets wrong too. At 1e50, 640 x 360 with every count proven
// (3,571 recounted, quadratic tables), 2^-100 differs from quad on one pixel, right there.
inline constexpr double kDoubleDoubleEpsilon = 0x1p-100;

// --- Number types, by the binary exponent of the pixel spacing ---

// Double down to 2^-400 (about 4e-121): against direct MPFR counts it kept every sample exact at
// 1e50 and lost 4 of 40 (by up to 1,200 iterations) at 5e227 with 1.2 million iterations, where
// long double kept all within one. Its range would reach 2^-953; its significand runs out first.
inline constexpr std::int64_t kDoubleFloor = -400;
// Long double while a pixel offset keeps a full significand (64 bits) and 16 bits of room for the
// products that shrink it above its smallest normal number, 2^-16382; derived, not measured.
inline constexpr std::int64_t kLongDoubleFloor = -16382 + 64 + 16;

// Double-double recounts instead of quad down to this spacing exponent; deeper, quad. Its
// pixel offsets, their differences d and the results of every step must keep both words normal,
// a full 106-bit significand above double's smallest normal number: from 2^(-1022 + 53) up.
// The offsets are multiples of the spacing, and what the walk and the bilinear tables form from
// them (A d, B dc, d' itself) keeps their scale or grows; 2^69 of room above that floor covers
// the products that shrink. Derived, not measured.
inline constexpr std::int64_t kDoubleDoubleFloor = -1022 + 53 + 69;
// Its quadratic tables square the largest offset (their radii hold BB dc^2) and their entries
// grow as B^2 ~ 1 / dc^2: both stay in range with a full significand while dc^2 lies above
// 2^(-1022 + 106). Deeper, down to kDoubleDoubleFloor, the bilinear tables alone. Derived.
inline constexpr std::int64_t kDoubleDoubleQuadraticFloor = -(1022 - 106) / 2 + 8;

// --- Recounting long-double pixels in quad precision ---

// A count is uncertain, and counted again in a wider type, where the bound of its rounding error
// reaches this fraction of |z| (see perturbed_count()), as well as, in double and wherever
// Recount::Always asks for exact counts, where the bound cannot vouch for its escape decisions
// (Vouch in rounding_bound.h). That second test made the 5e227 location (160 x 90) recount 680
// pixels in quad against 131 with this one alone, 5.1 s against 4.1 s on 6 threads; it is the
// one that proves the count.
inline constexpr double kDefaultUncertainAt = 0.125;
// Keeping that bound costs about a third more per long-double pixel, and the first recount
// builds the quad tables, so by default it is kept from this iteration limit on: at 5e227 with
// 1.2 million iterations 2 of 400 samples were off by hundreds without it. Below, the loss is
// rare: at 1e1086 with 600,100, 3 pixels of 518,400 (by up to 137), against a third more time on
// a 15 s render. Double pixels keep their bound only when asked (Recount::Always): with it and
// its cascade the whole 1e50 render at 640 x 360 took 4.3 s against 0.65 s, and 140 MB against
// 34, nearly all of it in software quad.
inline constexpr std::uint32_t kRecountFromIterations = 1'000'000;

// The rounding bound counts a skip's dropped terms at this many times its table's epsilon of the
// skip's linear terms, which each merge of the table keeps its drops below. At 1e50, 640 x 360,
// double pixels recounted: 1,415 at 0 (the drops not counted), 3,595 at 1 (4.8 s against 2.5 s
// on 6 threads); 16 recounted four times as many at the seahorse valley (1e12, 20,000
// iterations) as 0. Every setting gave every checked pixel its direct count; 1 counts what the
// tables' construction bounds.
inline constexpr double kTableDropShare = 1;

// --- The smooth count, the final phase and the distance estimate ---

// After its exact escape at |z| = 2 a pixel goes on to |z| >= kSmoothRadius for these. Where the
// smooth count changes from n to n + 1 steps (|z_n| = R), the two sides differ by about
// |c| / (2 ln 2 R^2 ln R) of a band, the c that the last step adds: 4e-6 at R = 2^8 and |c| = 2,
// below a float's resolution of counts past 256, and the distance estimate's relative error is of
// the same order. A larger radius buys nothing visible and costs a step per pixel; 2^8 also makes
// log2(log2 R) = 3 a whole number, so that the smooth count stays near the exact one (see
// perturbed_count()). Derived, not measured.
inline constexpr double kSmoothRadius = 0x1p8;
// Steps after the escape: from |z| = 2, three squarings reach 2^8 when c is small. A pixel whose
// orbit lingers on the circle (left of the antenna's tip, c = -2) needs more, about log4 of its
// distance from it; this caps those, so that a stop request waits no longer for one than for
// the plain steps between two polls.
inline constexpr std::int64_t kSmoothStepLimit = 1 << 16;

// --- Windows around |z|^2 = 4, where rounding could decide an escape ---

// The reference orbit keeps |Z_m|^2 - 4 exactly (from MPFR) within this of the circle; beyond
// it, the double difference. It must hold the pixel loop's window below with room for the
// pixel's own offset; derived from that, not measured.
inline constexpr double kOrbitCircleWindow = 0x1p-10;
// A pixel whose |z|^2 in double lies within this of 4 is decided by the exact test
// (escapes_near_circle()): the double sum's rounding is about 2^-50 of it, far inside.
inline constexpr double kEscapeWindow = 0x1p-12;

// --- Sharing a pass over the threads ---

// A pass shares out pieces of this many sample columns of a row. Whole rows left the whole set at
// 1920x1080 and 1.2 million iterations waiting for its real axis, the one row with about 130
// bounded pixels that no proof stops (most of the axis left of -1.4 is not interior): 0.96 s
// against 0.43 s in pieces of 32 (bench/process_compare.py, 15 cores). Pieces of 128 and 512 took
// 0.78 and 0.81 s. At the 1e14 location the pieces took about 5 % more processor time on 15
// cores (the same on one), the wall time the same within the noise: below kRowPiecesFrom, where
// a row that runs to the limit costs the picture little, rows stay whole.
inline constexpr std::size_t kRowPieceColumns = 32;
inline constexpr std::uint32_t kRowPiecesFrom = 1 << 16;

// --- Interior proofs (interior_proof.h) ---
// Measured on the whole set at 1920x1080 and 1.2 million iterations (65,204 pixels reach the
// limit) and on a period-252 minibrot at 1e20 beside the 1e14 location, 192x108 at 200,000
// (13,304 reach it), pixels proven against time.

// The first window of the watch for a periodic return, in steps; later windows double. Most
// pixels of a shallow view escape before it and never watch.
inline constexpr std::int64_t kInteriorFirstWindow = 32;
// A return within this fraction of the window's lowest |z| is tried as a period. 2^-6 and 2^-14
// proved the same 65,046 pixels of the whole set, and 12,748 and 12,784 of the minibrot's
// against 12,767, in the same time within the noise.
inline constexpr double kInteriorReturn = 0x1p-10;
// The tried disks: kInteriorFirstRadius times the return's distance (at least
// kInteriorRadiusFloor of |z|), then each kInteriorRadiusStep times the last, four in all: the
// distance a disk must hold and the size a weakly attracting cycle allows bound the radius from
// both sides, and one pass tries all four.
inline constexpr double kInteriorRadiusFloor = 0x1p-40;
inline constexpr double kInteriorFirstRadius = 4;
inline constexpr double kInteriorRadiusStep = 8;
// The image must lie within this much less than the disk's radius. The bounds are rigorous
// without it; it only keeps a proof off ties. A sixteenth left 8,368 pixels of the whole set
// unproven (8 s on 6 threads against 0.8 s): a fixed point attracting with |f'| = 0.95 shrinks
// a disk by only a twentieth a step.
inline constexpr double kInteriorMargin = 0x1p-20;

// --- The reference orbit ---

// The reference stops at the first n where |Z_n| < r |dZ_n/dC|, r this factor times the largest
// |c - C| of the picture (a corner's). A pixel that reaches that end goes on from d = z; the
// rounding of z = Z_n + d then moves it by about u |Z_n| / |dZ_n/dC| < u r in c (u the type's
// unit roundoff), below 2^-40 of the pixel spacing for any picture within 2^12 pixels across:
// the rebases at |z| < |d| lose as much. A smaller factor would only stop later; dZ/dC's own
// rounding (at most about n 2^-52 of it after n steps, in doubles) moves the test by far less than
// the gap between successive lows of |Z_n| / |dZ_n|, so it needs no margin either.
inline constexpr double kPeriodStopRadius = 1.0;
// The stop costs digits to the pixels in the reference's own attracting component: along the
// whole orbit their d stays tiny and keeps digits far below |z|, after a rebase at the end only
// those of |z|. At a period-252 minibrot 4e-20 across (130 bits) one pixel of 192 more stayed
// unproven at 64,000 iterations. So it stops only where the whole orbit costs enough for the
// stop to matter: from this many bit-steps (the limit times the orbit's bits), about 70 ms of
// MPFR steps at 256 bits. The benchmark locations at 1e50 and deeper lie far above it (5e7 and
// more), the 1e14 one (4e5) below.
inline constexpr double kPeriodStopWork = 0x1p25;

// The three squarings of a step go to three threads from this precision on, and only for an
// orbit with at least kParallelSquaringSteps steps to go (starting the helpers costs about as
// much as a hundred steps). Where they do, the orbit times a window of 1024 steps each way every
// kSharingRetry windows and keeps the faster (see SharingChoice in reference_orbit.cpp).
// Measured with the deep benchmark's ReferenceOrbit cases, wall time of 20,000 steps on one
// thread against shared, on 15 cores busy with other work (load 19 to 30): 20.6 against 98.7 ms
// at 1024 bits, 67 against 206 to 299 at 3700, 193 against 511 at 8192, 550 against 847 at 16384,
// 1569 against 1813 at 32768. There the helpers, woken every step, wait for cores, and sharing
// lost at every precision; the timing guard then keeps one thread (85 ms at 3700 bits, 567 at
// 16384, the cost of the windows it times shared).
// Sharing can only pay where the two squarings it takes off the caller cost more than handing a
// step out and back. That handoff blocks in std::atomic waits: each wake of a sleeping thread is
// a futex call and a scheduler wake-up, 2.5 to 3 us a round trip between two threads on this
// machine even where both have cores (a ping-pong of two threads, 15 cores), and the team's
// step at 256 bits, all handoff, takes 8.6 us of wall time against 0.37 on one thread. A
// squaring costs 0.8 us at 3700 bits, 2.9 at 8192 and 8.8 at 16384 (on one thread, the same
// benchmark): below about 12,000 bits two of them are worth less than the handoff, and the
// guard's shared windows only cost time (70 against 62 ms for 20,000 steps at 3700 bits).
inline constexpr long kParallelSquaringBits = 12288;
inline constexpr std::int64_t kParallelSquaringSteps = 4096;
inline constexpr int kSharingRetry = 64;

}  // namespace vortelle
