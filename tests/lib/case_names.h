// Names of a table's cases (the last argument of INSTANTIATE_TEST_SUITE_P), made from the
// case's own words: the same on every run, and only letters, digits and '_', so that CTest
// lists each under GoogleTest's name and any of its regular expressions takes one whole.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace case_names {

// `text` as a name: letters and digits stay; a '-' or '+' that follows none of them is a sign,
// spelled "minus" or "plus", and a space before or after all else is spelled "space"; an
// apostrophe goes, and every other run of characters is one '_'. An empty text is "empty".
inline std::string of(std::string_view text) {
  if (text.empty()) return "empty";
  auto alnum = [&](size_t i) { return i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])); };
  const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
  std::string name;
  bool apart = false;  // a '_' is due before what comes next
  auto put = [&](std::string_view part) {
    if (apart && !name.empty()) name += '_';
    name += part;
    apart = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (alnum(i)) {
      put(std::string_view(&text[i], 1));
    } else if (c == ' ' && (i < first || i > last)) {
      apart = true;
      put("space");
      apart = true;
    } else if ((c == '-' || c == '+') && !(i > 0 && alnum(i - 1))) {
      apart = true;
      put(c == '-' ? "minus" : "plus");
      apart = true;
    } else if (c != '\'') {
      apart = true;
    }
  }
  return name;
}

// For a table whose rows say what they are in `what`.
struct FromWhat {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return of(info.param.what);
  }
};

}  // namespace case_names
