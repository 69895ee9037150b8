#pragma once
// The fixed place-category vocabulary. The access-point categories (the last five) may serve
// as a stop's arrival or departure point.
#include <array>
#include <string_view>

namespace wl::model {

inline constexpr std::array<std::string_view, 15> PlaceCategories = {
    "restaurant", "cafe",    "temple",        "museum",   "park",
    "hotel",      "attraction", "shopping",   "market",   "bar",
    "parking",    "train_station", "bus_stop", "bike_station", "car_rental"};

inline constexpr std::array<std::string_view, 5> AccessPointCategories = {
    "parking", "train_station", "bus_stop", "bike_station", "car_rental"};

bool isPlaceCategory(std::string_view c);
bool isAccessPointCategory(std::string_view c);

}  // namespace wl::model
