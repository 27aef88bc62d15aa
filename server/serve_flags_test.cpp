/*
 * Checks how flags, stored settings and defaults combine in layerSettings, which combinations it
 * refuses, which warnings dangerousSettings gives and how applyNetworkLimits treats unset flags.
 * The tests work on plain in-memory records, mostly as tables of small functions that each change
 * a fresh record or flag set. Paths such as "q.db" are only turned into absolute text, so no
 * database is opened.
 */
#include "server/serve_flags.h"

#include <gtest/gtest.h>

#include <functional>

namespace quenlow::server {
namespace {

// The stored record differs from the defaults in port, root, login method and token lifetime, so a
// value taken from the wrong layer shows. Its address is left empty to let the default through.
TEST(LayerSettingsTest, FlagsOverStoredOverDefaults) {
  settings::Settings stored;
  stored.Server.Port = 9000;
  stored.Server.Root = "/srv/files/";
  stored.Server.EnableExec = true;
  stored.Server.IndexingInterval = 30;
  stored.Auth.Method = "noauth";
  stored.Auth.TokenExpirationTime = "10m";

  struct Case {
    const char* name;
    std::function<void(ServeFlags&)> flags;
    int64_t port;
    std::string root;
    bool exec;
    uint32_t interval;
    std::string method;
    std::string address;
    std::string base;
  };
  const Case cases[] = {
      {"stored kept", [](ServeFlags&) {}, 9000, "/srv/files", true, 30, "noauth", "127.0.0.1", ""},
      {"flags win",
       [](ServeFlags& f) {
         // The "." part and the trailing slash must both go, which leaves "/data/x".
         f.root = "/data/./x/";
         f.address = "::1";
         // Zero, false and 0 below are given values and must win over the stored 9000, true and
         // 30; the port must not fall back to 8080 either.
         f.port = 0;
         f.base_url = "/app/";
         f.auth_method = "password";
         f.enable_exec = false;
         f.indexing_interval = 0;
       },
       0, "/data/x", false, 0, "password", "::1", "/app"},
      {"root base url", [](ServeFlags& f) { f.base_url = "/"; }, 9000, "/srv/files", true, 30,
       "noauth", "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own copy, because layerSettings edits the record in place.
    settings::Settings s = stored;
    ServeFlags flags;
    c.flags(flags);
    ASSERT_TRUE(layerSettings(flags, "/tmp/q.db", s).ok());
    EXPECT_EQ(s.Server.Port, c.port);
    EXPECT_EQ(s.Server.Root, c.root);
    EXPECT_EQ(s.Server.EnableExec, c.exec);
    EXPECT_EQ(s.Server.IndexingInterval, c.interval);
    EXPECT_EQ(s.Auth.Method, c.method);
    EXPECT_EQ(s.Server.Address, c.address);
    EXPECT_EQ(s.Server.BaseURL, c.base);
    EXPECT_EQ(s.Server.Database, "/tmp/q.db");
    // No case sets this flag, so the stored "10m" must outlast the "2h" default every time.
    EXPECT_EQ(s.Auth.TokenExpirationTime, "10m");
  }
}

// The default root "./data" is made absolute against the working directory, which varies between
// runs, so only its first character and its ending are compared.
TEST(LayerSettingsTest, DefaultsFillANewDatabase) {
  settings::Settings s;
  ASSERT_TRUE(layerSettings({}, "q.db", s).ok());
  EXPECT_EQ(s.Server.Port, 8080);
  EXPECT_EQ(s.Server.Address, "127.0.0.1");
  EXPECT_EQ(s.Auth.Method, "password");
  EXPECT_EQ(s.Auth.TokenExpirationTime, "2h");
  EXPECT_EQ(s.Server.Root.front(), '/');
  EXPECT_EQ(s.Server.Root.substr(s.Server.Root.size() - 5), "/data");
  EXPECT_TRUE(s.Auth.AdminPassword.empty());
}

// Each entry breaks one rule on an otherwise empty record, so the defaults satisfy the remaining
// checks and the refusal comes from that entry alone.
TEST(LayerSettingsTest, RefusesInconsistentFlags) {
  const std::function<void(ServeFlags&)> bad[] = {
      [](ServeFlags& f) { f.port = 70000; },
      [](ServeFlags& f) { f.port = -1; },
      [](ServeFlags& f) { f.base_url = "app"; },
      [](ServeFlags& f) { f.tls_cert = "c.pem"; },
      [](ServeFlags& f) { f.auth_method = "kerberos"; },
      [](ServeFlags& f) { f.auth_method = "proxy"; },
      [](ServeFlags& f) { f.auth_method = "hook"; },
      [](ServeFlags& f) { f.token_expiration = "2"; },
      [](ServeFlags& f) { f.token_expiration = "-1h"; },
      [](ServeFlags& f) { f.token_expiration = "0s"; },
      [](ServeFlags& f) { f.token_expiration = "two hours"; },
      [](ServeFlags& f) { f.image_processors = 0; },
  };
  for (const auto& set : bad) {
    ServeFlags f;
    set(f);
    settings::Settings s;
    EXPECT_FALSE(layerSettings(f, "q.db", s).ok());
  }
  // The same proxy method passes once a header is given, which shows that the missing header
  // caused the refusal above.
  ServeFlags f;
  f.auth_method = "proxy";
  f.auth_header = "X-User";
  settings::Settings s;
  EXPECT_TRUE(layerSettings(f, "q.db", s).ok());
}

TEST(LayerSettingsTest, PreviewSettingsFollowTheirFlags) {
  settings::Settings stored;
  stored.Server.EnableThumbnails = true;
  stored.Server.ResizePreview = true;
  // A database from before previews stores no processors: one is used.
  ASSERT_TRUE(layerSettings({}, "q.db", stored).ok());
  EXPECT_EQ(stored.Server.NumImageProcessors, 1);
  EXPECT_TRUE(stored.Server.EnableThumbnails);
  // The second call works on the record the first one settled, so 6 replaces the 1 filled in there
  // and both switches go from true to false.
  ServeFlags f;
  f.thumbnails = false;
  f.resize_preview = false;
  f.image_processors = 6;
  ASSERT_TRUE(layerSettings(f, "q.db", stored).ok());
  EXPECT_FALSE(stored.Server.EnableThumbnails);
  EXPECT_FALSE(stored.Server.ResizePreview);
  EXPECT_EQ(stored.Server.NumImageProcessors, 6);
  EXPECT_TRUE(anySettingGiven(f));
}

// No flag is given, yet the message has to name --token-expiration, so that the user learns which
// setting to change.
TEST(LayerSettingsTest, AStoredValueIsCheckedLikeAFlag) {
  settings::Settings s;
  s.Auth.TokenExpirationTime = "2";
  Error e = layerSettings({}, "q.db", s);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("--token-expiration"), std::string::npos) << e.message();
}

// Every case starts from a loopback address and the password login, which give no warning, and
// changes only what it names. The words stand in the order in which dangerousSettings adds its
// warnings.
TEST(DangerousSettingsTest, EachRiskHasItsWarning) {
  struct Case {
    const char* name;
    std::function<void(settings::Settings&)> set;
    std::vector<std::string> words;  // one per warning expected
  };
  const Case cases[] = {
      {"safe", [](settings::Settings&) {}, {}},
      {"open login", [](settings::Settings& s) { s.Auth.Method = "noauth"; }, {"noauth"}},
      {"hooks", [](settings::Settings& s) { s.Server.EnableExec = true; }, {"hook commands"}},
      {"all addresses", [](settings::Settings& s) { s.Server.Address = "0.0.0.0"; },
       {"without TLS"}},
      {"empty address", [](settings::Settings& s) { s.Server.Address = ""; }, {"every address"}},
      {"IPv6 loopback", [](settings::Settings& s) { s.Server.Address = "::1"; }, {}},
      {"with TLS",
       [](settings::Settings& s) {
         s.Server.Address = "0.0.0.0";
         s.Server.TLSCert = "c.pem";
         s.Server.TLSKey = "k.pem";
       },
       {}},
      {"on a socket",
       [](settings::Settings& s) {
         s.Server.Address = "0.0.0.0";
         s.Server.Socket = "/run/q.sock";
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s;
    s.Server.Address = "127.0.0.1";
    s.Auth.Method = "password";
    c.set(s);
    const std::vector<std::string> warnings = dangerousSettings(s);
    // Must stop the test on a mismatch, since the loop indexes words by the number of warnings.
    ASSERT_EQ(warnings.size(), c.words.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_NE(warnings[i].find(c.words[i]), std::string::npos) << warnings[i];
    }
  }
}

// A given 0 has to arrive as 0 and not be taken for unset. The two limits not given are compared
// with a fresh Options, so the test holds whatever the defaults are.
TEST(ApplyNetworkLimitsTest, FlagsGivenOverDefaults) {
  ServeFlags f;
  f.max_connections_per_address = 0;
  f.max_body_size = 1 << 20;
  httpserver::Options o;
  applyNetworkLimits(f, o);
  EXPECT_EQ(o.max_connections_per_address, 0u);
  EXPECT_EQ(o.max_body_size, uint64_t{1} << 20);
  EXPECT_EQ(o.max_connections, httpserver::Options().max_connections);
  EXPECT_EQ(o.min_transfer_rate, httpserver::Options().min_transfer_rate);
}

}  // namespace
}  // namespace quenlow::server
