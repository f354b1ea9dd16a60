#include "api/http_types.h"

#include <algorithm>

namespace norvane {

const std::string* ApiHeaders::find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (equalsIgnoringCase(n, name)) return &v;
  }
  return nullptr;
}

std::string ApiHeaders::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

void ApiHeaders::set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& f) { return equalsIgnoringCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  fields_.erase(std::remove_if(std::next(it), fields_.end(),
                               [&](const auto& f) { return equalsIgnoringCase(f.first, name); }),
                fields_.end());
}

void ApiHeaders::add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void ApiHeaders::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return equalsIgnoringCase(f.first, name); }),
                fields_.end());
}

}  // namespace norvane
