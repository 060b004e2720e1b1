#pragma once
// Which engine draws a view: the one function the window and the batch renderer both ask.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/classic/escape_count.h"

namespace vortelle {

enum class EngineKind { Classic, Deep };
enum class EngineRequest { Auto, Classic, Deep };

std::string_view engine_name(EngineKind kind) noexcept;

// The region as the classic engine reads it (x87 extended), when it can read it at all.
struct ClassicRegion {
    Extended x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// Whether the classic tables of a width x height picture give every column and every row a value
// of its own (finite, and none equal to its neighbour).
bool classic_resolves(const ClassicRegion& region, int width, int height);

// Auto: the classic engine for every view it resolves at the scheme's own limit, the deep engine
// for the rest. `classic` is the region as the classic engine reads it (none: it cannot).
EngineKind choose_engine(EngineRequest request, const std::optional<ClassicRegion>& classic,
                         int width, int height, std::int64_t max_iterations,
                         std::int32_t scheme_limit);

// Why the engine a request names cannot draw a width x height picture of the view: the classic
// engine where its tables do not tell the pixels apart (it would draw one count for them all),
// the deep engine where the view has no reading with a size (`deep_readable` false). Empty
// when it can, and always for Auto, which picks one that can.
std::optional<std::string> engine_refusal(EngineRequest request,
                                          const std::optional<ClassicRegion>& classic,
                                          bool deep_readable, int width, int height);

}  // namespace vortelle
