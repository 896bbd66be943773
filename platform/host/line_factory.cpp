// Placeholder until the line back-ends land: only `none`.
#include "line_factory.h"

namespace vpc {

std::unique_ptr<Line> make_line(const LineSpec& spec, Machine&, const LineContext&) {
  if (spec.kind == LineSpec::none || spec.is_default) return std::make_unique<NoLine>();
  throw SettingError{spec.setting, "'" + spec.text + "' is not offered by this build"};
}

}  // namespace vpc
