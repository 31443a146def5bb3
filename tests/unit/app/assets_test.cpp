/*
 * Checks three string functions behind the page's resources. ResourcePath gives the resource path
 * for a request, or a false result for one it refuses; MimeType goes by the extension of a path;
 * IsPageURI tells the page's own origin from other addresses.
 */
#include "app/shell/assets.hpp"

#include <gtest/gtest.h>

namespace rillo::shell {
namespace {

TEST(Assets, ResourcePathMapsTheRootAndKeepsCleanPaths) {
  EXPECT_EQ(ResourcePath(""), "/index.html");
  EXPECT_EQ(ResourcePath("/"), "/index.html");
  EXPECT_EQ(ResourcePath("/index.html"), "/index.html");
  EXPECT_EQ(ResourcePath("/assets/index-B9y.js"), "/assets/index-B9y.js");
  EXPECT_EQ(ResourcePath("/brand/logo-wordmark-rillo.png"), "/brand/logo-wordmark-rillo.png");
}

TEST(Assets, ResourcePathRefusesPathsThatNameNoFile) {
  for (std::string_view bad : {"/../etc/passwd", "/assets/../index.html", "/./index.html",
                               "//index.html", "/assets/", "assets/x.js", "/a\\b.js"}) {
    EXPECT_FALSE(ResourcePath(bad)) << bad;
  }
  // The length of 4 keeps the NUL byte and the "b" in the view. Without it the view would end at
  // "/a" and the NUL would go untested.
  EXPECT_FALSE(ResourcePath(std::string_view("/a\0b", 4)));
}

TEST(Assets, MimeTypesByExtension) {
  EXPECT_EQ(MimeType("/index.html"), "text/html");
  EXPECT_EQ(MimeType("/assets/main-1a2b.js"), "text/javascript");
  EXPECT_EQ(MimeType("/assets/main-1a2b.css"), "text/css");
  EXPECT_EQ(MimeType("/brand/background.PNG"), "image/png");
  EXPECT_EQ(MimeType("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(MimeType("/blob"), "application/octet-stream");
  // ".jsx" begins with ".js", so the whole extension has to match.
  EXPECT_EQ(MimeType("/x.jsx"), "application/octet-stream");
}

TEST(Assets, OnlyThePageOriginIsThePage) {
  EXPECT_TRUE(IsPageURI("rillo://app/index.html"));
  EXPECT_TRUE(IsPageURI("rillo://app/"));
  EXPECT_FALSE(IsPageURI("rillo://app"));
  EXPECT_FALSE(IsPageURI("rillo://apps/index.html"));
  EXPECT_FALSE(IsPageURI("https://app/index.html"));
  EXPECT_FALSE(IsPageURI("about:blank"));
}

} // namespace
} // namespace rillo::shell
