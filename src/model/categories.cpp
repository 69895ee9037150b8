/*
 * Looks a string up in the fixed category lists; the match is exact, so "Cafe" and "" both give
 * false.
 */
#include "model/categories.hpp"

#include <algorithm>

namespace wl::model {

bool isPlaceCategory(std::string_view c) {
  return std::find(PlaceCategories.begin(), PlaceCategories.end(), c) != PlaceCategories.end();
}

bool isAccessPointCategory(std::string_view c) {
  return std::find(AccessPointCategories.begin(), AccessPointCategories.end(), c) !=
         AccessPointCategories.end();
}

}  // namespace wl::model
