// How the command shows a storage URI: never with its password, whatever libpq reads as one.
#include <gtest/gtest.h>

#include "cli/StorageUri.h"

namespace {

TEST(StorageUri, ThePasswordNeverShows) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://u:s3cret@h:5432/db", "postgresql://u:***@h:5432/db"},
        {"postgresql://u:s3cret@h/db/", "postgresql://u:***@h/db"},
        {"postgres://h/db?user=u&password=s3cret", "postgres://h/db?user=u&password=***"},
        {"POSTGRESQL://h/db?PASSWORD=s3cret&sslmode=require",
         "POSTGRESQL://h/db?PASSWORD=***&sslmode=require"},
        // An unescaped "?" or "#" in the password: libpq still takes it for the password.
        {"postgresql://u:pa?ss@127.0.0.1:1/db", "postgresql://u:***@127.0.0.1:1/db"},
        {"postgresql://u:pa#ss@h/db", "postgresql://u:***@h/db"},
        {"postgresql://u:p@ss@h/db", "postgresql://u:***@h/db"},
        {"postgresql://u@h/db?sslmode=require", "postgresql://u@h/db?sslmode=require"},
        {"postgresql://h:5432/db?application_name=a@b",
         "postgresql://h:5432/db?application_name=a@b"},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(nvcli::ShownStorageUri(uri), shown) << uri;
}

}  // namespace
