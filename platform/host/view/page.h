// The viewer's page, whole: HTML and script, nothing fetched from anywhere else.
#pragma once

namespace vpc {

extern const char kViewPage[];

}  // namespace vpc
