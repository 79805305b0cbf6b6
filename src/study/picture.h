// Study picture: the SVG drawn from the study's tables, and from nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "study/tables.h"

namespace reachback::study {

// ---- Picture

// The picture of the tables, and of nothing else, so that saved tables draw it again
// byte for byte: (a) reach per window length, pooled over the corpus, with the median and
// band of up to four files (`highlight`, or the first ones given); (b) mean window length
// against mean true reach, for every file.
std::string render_svg(const std::vector<FileRow>& files, const std::vector<LengthRow>& lengths,
                       const std::vector<std::string>& highlight);

inline constexpr std::size_t HIGHLIGHT_MAX = 4;

}  // namespace reachback::study
