#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host/host.h"

namespace norvane {
namespace {

// The Windows C runtime has no setenv; an empty value removes the variable there.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

TEST(ProxyEnvironmentFromProcess, PrefersUpperCaseAndSkipsEmptyValues) {
  // Windows keeps one variable whatever the letter case, so only POSIX can hold both names.
#ifdef _WIN32
  setVariable("HTTP_PROXY", "http://upper:1");
#else
  setVariable("http_proxy", "http://lower:1");
  setVariable("HTTP_PROXY", "http://upper:1");
#endif
  setVariable("HTTPS_PROXY", "");
  setVariable("https_proxy", "http://lower:2");
  setVariable("NO_PROXY", "");
  setVariable("no_proxy", "example.com");
  const ProxyEnvironment environment = processProxyEnvironment();
  EXPECT_EQ(environment.httpProxy, "http://upper:1");
  EXPECT_EQ(environment.httpsProxy, "http://lower:2");
  EXPECT_EQ(environment.noProxy, "example.com");
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    setVariable(name, "");
  }
}

}  // namespace
}  // namespace norvane
