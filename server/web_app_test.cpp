/*
 * Tests the web application handler in process: requests go straight to it and a recorder catches
 * the reply, so no socket is opened. A table test checks the choice of encoding by itself. The
 * rest share a fixture that prepares a database, saved settings and a branding folder before each
 * test, then fetch paths through one helper and check status, headers and body. The small asset
 * table stays sorted by path, as the lookup in webassets needs.
 */
#include "server/web_app.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/auth/json.h"
#include "backend/http/db_test_util.h"
#include "platform/web/recorder.h"
#include "platform/web/request.h"

namespace quenlow::server {
namespace {

// Brotli wins over gzip wherever it stands in the list: "gzip, deflate, br" gives "br". Names and
// the q parameter match in any case, spaces and a trailing comma are ignored, and "q=0.000"
// refuses just as "q=0" does.
TEST(PreferredEncodingTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"gzip", "gzip"},
      {"gzip, deflate, br", "br"},
      {"br;q=0, gzip", "gzip"},
      {"BR;Q=0.5", "br"},
      {"gzip;q=0.000", ""},
      {"*", "br"},
      {"br;q=0, *", "br"},
      {"identity", ""},
      {" gzip ; q=1 ,", "gzip"},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(preferredEncoding(header), want) << header;
}

// Three built files: the page, a hashed script with both compressed forms, and an icon whose
// compression did not pay.
const webassets::Asset kAssets[] = {
    {"/assets/app-1a2b3c.js", "text/javascript; charset=utf-8", "console.log(1)", "GZ", "BR",
     true},
    {"/favicon.svg", "image/svg+xml", "<svg/>", "", "", false},
    {"/index.html", "text/html; charset=utf-8",
     "<html><head><!--app-head--><title>x</title></head></html>", "", "", false},
};

class WebAppTest : public http::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns only from that helper; the macro ends SetUp as well,
    // before dir_ and store_ are used.
    ASSERT_NO_FATAL_FAILURE(OpenDatabase("web-app"));
    branding_ = dir_ / "branding";
    std::filesystem::create_directories(branding_);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // any request reads it.
    std::ofstream(branding_ / "custom.css") << "body{color:red}";
    std::ofstream(branding_ / "logo.svg") << "<svg/>";
    std::ofstream(branding_ / ".secret") << "no";
    settings::Settings s;
    s.Auth.Key = {'k', 'e', 'y'};
    s.Frontend.Name = "Box </script><&>";
    s.Frontend.Color = "#aa3300";
    s.Frontend.Files = branding_.string();
    ASSERT_TRUE(store_.Settings->Save(s).ok());
    // No trailing slash here: the JSON block repeats "/app", while the base element needs "/app/".
    server_.BaseURL = "/app";
  }

  web::Recorder get(std::string_view target, std::string accept = "") {
    auto r = web::NewRequest("GET", target);
    EXPECT_TRUE(r.ok());
    // An empty accept sends no header at all, rather than an empty one.
    if (!accept.empty()) r->header.Set("Accept-Encoding", accept);
    web::Recorder w;
    // The handler is built anew for each request, after whatever the test has saved to the stores.
    webAppHandler(&store_, &server_, kAssets)(w, *r);
    return w;
  }

  std::filesystem::path branding_;
};

TEST_F(WebAppTest, HashedFilesAreImmutableAndNegotiated) {
  web::Recorder br = get("/assets/app-1a2b3c.js", "gzip, br");
  EXPECT_EQ(br.status(), 200);
  EXPECT_EQ(br.body(), "BR");
  EXPECT_EQ(br.header().Get("Content-Encoding"), "br");
  EXPECT_EQ(br.header().Get("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(br.header().Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(br.header().Get("Content-Type"), "text/javascript; charset=utf-8");

  EXPECT_EQ(get("/assets/app-1a2b3c.js", "gzip").body(), "GZ");
  web::Recorder plain = get("/assets/app-1a2b3c.js");
  EXPECT_EQ(plain.body(), "console.log(1)");
  // With this header on plain bytes, a browser would try to decompress them and fail.
  EXPECT_FALSE(plain.header().Has("Content-Encoding"));

  // A file whose compressed forms were not kept goes out as built, whatever is accepted.
  web::Recorder icon = get("/favicon.svg", "br");
  EXPECT_EQ(icon.body(), "<svg/>");
  EXPECT_FALSE(icon.header().Has("Content-Encoding"));
  EXPECT_EQ(icon.header().Get("Cache-Control"), "no-cache");
}

TEST_F(WebAppTest, MissingHashedFileIsNotThePage) {
  // Answering with the page would hand HTML to a browser that asked for a script.
  EXPECT_EQ(get("/assets/gone-000000.js").status(), 404);
}

TEST_F(WebAppTest, EveryOtherPathIsThePageWithItsHead) {
  // "/index.html" is in the asset table too, yet must come back with its head filled like the
  // others.
  for (const char* path : {"/", "/login", "/files/docs/a%20b/", "/share/AbCdEfGh", "/index.html"}) {
    web::Recorder w = get(path, "br");
    EXPECT_EQ(w.status(), 200) << path;
    EXPECT_EQ(w.header().Get("Cache-Control"), "no-cache") << path;
    EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.header().Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.header().Get("Referrer-Policy"), "same-origin");
    const std::string csp = w.header().Get("Content-Security-Policy");
    // The semicolon matters: it proves that no further source follows 'self'.
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;

    const std::string& body = w.body();
    // The base element comes first in the head because it governs the relative links after it:
    // "branding/custom.css" resolves to "/app/branding/custom.css".
    EXPECT_NE(body.find("<head><base href=\"/app/\">"), std::string::npos) << body;
    EXPECT_EQ(body.find("<!--app-head-->"), std::string::npos);
    EXPECT_NE(body.find("<link rel=\"stylesheet\" href=\"branding/custom.css\">"),
              std::string::npos);
    // The branding rides in a JSON block that no text can close early.
    EXPECT_NE(body.find("type=\"application/json\">{\"baseURL\":\"/app\",\"name\":\"Box "
                        "\\u003c/script\\u003e\\u003c\\u0026\\u003e\""),
              std::string::npos)
        << body;
    // The settings name no logo, so this path has to come from the logo.svg that SetUp put in the
    // folder.
    EXPECT_NE(body.find("\"logo\":\"branding/logo.svg\""), std::string::npos);
    EXPECT_NE(body.find("\"authMethod\":\"password\",\"loginPage\":true"), std::string::npos);
  }
}

TEST_F(WebAppTest, ReCaptchaHostIsAllowedAndItsSecretStaysHome) {
  auth::JSONAuth password;
  password.ReCaptcha = std::make_shared<auth::ReCaptcha>(
      auth::ReCaptcha{"https://captcha.example", "site-key-1", "secret-key-1"});
  ASSERT_TRUE(store_.Auth->Save(password).ok());
  web::Recorder w = get("/login");
  EXPECT_EQ(w.status(), 200);
  const std::string csp = w.header().Get("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' https://captcha.example https://www.gstatic.com;"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("frame-src 'self' https://captcha.example;"), std::string::npos) << csp;
  // The brace right after the site key shows that the object ends there, with no secret field
  // behind it.
  EXPECT_NE(w.body().find("\"recaptcha\":{\"host\":\"https://captcha.example\",\"key\":\"site-key-1\"}"),
            std::string::npos)
      << w.body();
  EXPECT_EQ(w.body().find("secret-key-1"), std::string::npos);
  // Assets carry the strict policy without the service.
  EXPECT_EQ(get("/favicon.svg").header().Get("Content-Security-Policy").find("captcha"),
            std::string::npos);
}

TEST_F(WebAppTest, BrandingFolderServesOnlyItsOwnFiles) {
  web::Recorder css = get("/branding/custom.css");
  EXPECT_EQ(css.status(), 200);
  EXPECT_EQ(css.body(), "body{color:red}");
  // rfind from position 0 is a prefix test, so a charset may follow the type.
  EXPECT_EQ(css.header().Get("Content-Type").rfind("text/css", 0), 0u);
  // In turn: a hidden file that exists, an absent one, a step to the parent folder, an empty name
  // and an encoded slash.
  for (const char* path : {"/branding/.secret", "/branding/missing.css", "/branding/../web-app",
                           "/branding/", "/branding/sub%2Fx"}) {
    EXPECT_EQ(get(path).status(), 404) << path;
  }
}

}  // namespace
}  // namespace quenlow::server
