#pragma once
// The program's migrations. 1–3 build and index the baseline schema; 4–11 move data of
// earlier layouts forward.
#include <vector>

#include "db/migrate.hpp"

namespace wl::db::migrations {

void migrate1(Tx& tx);
void migrate2(Tx& tx);
void migrate3(Tx& tx);
void migrate4(Tx& tx);
void migrate5(Tx& tx);
void migrate6(Tx& tx);
void migrate7(Tx& tx);
void migrate8(Tx& tx);
void migrate9(Tx& tx);
void migrate10(Tx& tx);
void migrate11(Tx& tx);

// IDs 1–11 with their dependencies.
std::vector<Version> programList();

}  // namespace wl::db::migrations
