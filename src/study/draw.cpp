// reachback-study --draw: the picture from saved tables, studying nothing.
#include "study/draw.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "files/files.h"
#include "study/inputs.h"
#include "study/picture.h"
#include "study/program.h"
#include "study/tables.h"

namespace reachback::study::program {

// The output is checked against both inputs first, then the tables are parsed in operand order,
// and the picture is rendered and written only once both have parsed.
int draw_tables(const Options& options) {
  const std::vector<std::string>& operands = options.operands;
  // Without a path given, the picture goes to study.svg in the current directory.
  const std::string svg_path = options.svg_path.empty() ? "study.svg" : options.svg_path;
  if (operands.size() != 2) usage_error("--draw needs the two tables: FILES.tsv LENGTHS.tsv");
  Inputs inputs;
  inputs.names = operands;
  inputs.table = files::identity_of_descriptor(STDOUT_FILENO);
  // Identities are pushed in operand order, so entry k belongs to names[k]; "-" stands for
  // standard input and is identified by its descriptor, not by a path.
  for (const std::string& name : operands)
    inputs.identities.push_back(name == "-" ? files::identity_of_descriptor(STDIN_FILENO)
                                            : files::identity_of_path(name.c_str()));
  files::Output picture;
  check_output(picture, svg_path, inputs);
  std::vector<FileRow> file_rows;
  std::vector<LengthRow> length_rows;
  try {
    file_rows = read_file_table(read_whole(operands[0]));
  } catch (const TableError& error) {
    fail(EXIT_INPUT, operands[0] + ":" + std::to_string(error.line), error.what);
  }
  try {
    length_rows = read_length_table(read_whole(operands[1]));
  } catch (const TableError& error) {
    fail(EXIT_INPUT, operands[1] + ":" + std::to_string(error.line), error.what);
  }
  write_output(picture, svg_path, render_svg(file_rows, length_rows, options.highlight));
  close_stdout();
  return 0;
}

}  // namespace reachback::study::program
