/*
 * Builds a new library for every test, opens the database inside it and hands that same database
 * to the service, so count() sees the rows the service writes.
 */
#pragma once
// A library in a temporary folder with its index and document service.

#include <gtest/gtest.h>

#include <memory>

#include "core/documents/DocumentService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "tests/support/TestSupport.h"

namespace lh {

class DocumentsFixture : public ::testing::Test {
 protected:
  DocumentsFixture()
      : layout_(dir_ / "library"),
        database_([this] {
          // The library must exist before its database is opened. Members are built in declaration
          // order, so dir_ and layout_ have to stay declared above database_.
          layout_.createIfNeeded();
          return std::make_shared<IndexDatabase>(layout_.databaseURL());
        }()),
        service_(std::make_shared<DocumentService>(layout_, database_)) {}

  std::int64_t count(const std::string& table) {
    return *database_->db()->scalar("SELECT COUNT(*) FROM " + table).asInteger();
  }

  test::TempDir dir_;
  test::TempDir sources_;
  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
  std::shared_ptr<DocumentService> service_;
};

}  // namespace lh
