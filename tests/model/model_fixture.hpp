#pragma once
// A migrated database per test, on SQLite and (when configured) PostgreSQL.
#include "db/db_fixture.hpp"
#include "db/migrations/migrations.hpp"

namespace wl::model::testing {

class ModelTest : public db::testing::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    db::Tx tx(db());
    db::migrations::migrate1(tx);
    db::migrations::migrate2(tx);
    db::migrations::migrate3(tx);
    tx.commit();
  }
};

}  // namespace wl::model::testing
