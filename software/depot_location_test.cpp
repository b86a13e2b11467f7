#include "software/depot_location.h"

#include <gtest/gtest.h>

namespace LifeCycle {
namespace {

TEST(HasCredentials, SeesThemHoweverTheyAreWritten) {
  for (const char* location :
       {"http://user:pass@depot/", "https://token@depot", "ftp://u:p@depot/x", "//u:p@depot/x",
        "http:/u:p@depot/", "http:\\\\u:p@depot\\", " http://u:p@depot/", "u:p@depot", "u@depot/x",
        "file://u@localhost/depot", "http://u:p/w@depot/", "http://u:p?w@depot/",
        "http://u:p#w@depot/", "http://u:8x/@depot", "HTTP://u:p@[::1]:80/"})
    EXPECT_TRUE(HasCredentials(location)) << location;
  for (const char* location :
       {"", "http://depot/ryx", "http://depot:8080/a@b", "http://[::1]:80/a@b", "http://[::1]/@",
        "/var/depots/me@home", "/a:b@c", "file:///srv/a@b", "https://depot/?x", "none"})
    EXPECT_FALSE(HasCredentials(location)) << location;
}

}  // namespace
}  // namespace LifeCycle
