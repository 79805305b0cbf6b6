// The study's picture as the program feeds it: rows in table order (within each table),
// the tables' rows either one table after another (--draw) or file by file as the study
// finishes them; the picture does not depend on which.
//
// Until the picture takes rows itself, this gathers what today's render_svg draws: the
// files' rows of the first pair, the pooled reach per window length, and the rows of the
// files panel (a) shows on their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "study/rows.h"

namespace reachback::study {

struct PictureOptions {
  std::vector<std::string> highlight;  // the files panel (a) shows on its own; none: the first ones
};

class Picture {
 public:
  explicit Picture(PictureOptions options);
  ~Picture();
  void add(const FileRow& row);
  void add(const LengthRow& row);
  void add(const HistogramRow& row);
  std::string render();

 private:
  struct Gathered;
  std::unique_ptr<Gathered> gathered_;
};

}  // namespace reachback::study
