/*
 * Pairs each migration number with its function and the numbers it depends on; 10, for example,
 * names 1, 3 and 9.
 */
#include "db/migrations/migrations.hpp"

namespace wl::db::migrations {

std::vector<Version> programList() {
  return {
      {1, migrate1, {}},
      {2, migrate2, {1}},
      {3, migrate3, {1}},
      {4, migrate4, {1}},
      {5, migrate5, {1}},
      {6, migrate6, {1}},
      {7, migrate7, {1}},
      {8, migrate8, {1}},
      {9, migrate9, {1}},
      {10, migrate10, {1, 3, 9}},
      {11, migrate11, {1, 3, 10}},
  };
}

}  // namespace wl::db::migrations
