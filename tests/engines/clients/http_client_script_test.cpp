// A script that imports VX_HttpClient fetches from a scripted peer.
#include <gtest/gtest.h>

#include <string>

#include "engines/clients/http_client_script_class.h"
#include "tests/base/scratch_dir.h"
#include "tests/bindings/script_host.h"
#include "tests/engines/clients/http_peer.h"

namespace {

// The script calls every VX_HttpClient method, and each Out or OutI result joins the run's output
// with "|", so the expected string below reads in call order.
TEST(HttpClientScript, EveryMethod) {
  // The class is registered before Load because the script's #import names it.
  AddHttpClientScriptClass();
  http_test::ScriptedPeer peer;
  ASSERT_TRUE(peer.Ready());
  // The peer answers every request with these same bytes and then closes.
  peer.Answer("HTTP/1.0 200 OK\r\nX: y\r\n\r\nthe body");
  ScratchDir dir;
  ScriptHost host;
  const std::string loaded = host.Load(dir,
                                       "#import(class, VX_HttpClient)\n"
                                       "int main() {\n"
                                       "  VX_HttpClient c = new VX_HttpClient();\n"
                                       "  Out(\"[\" + c.GetHeader() + c.GetResult() + \"]\");\n"
                                       "  c.SetTimeOut(5);\n"
                                       "  c.SetAgentName(\"ScriptAgent\");\n"
                                       "  c.SetMaxBufferLen(16);\n"
                                       "  c.SetIPAdatper(\"127.0.0.1\");\n"
                                       "  OutI(c.SendRequest(1, \"" +
                                           peer.Url("/form") +
                                           "\", \"k=v\"));\n"
                                           "  Out(c.GetHeader());\n"
                                           "  Out(c.GetResult());\n"
                                           "  OutI(c.SendRequest(0, \"" +
                                           peer.Url("/plain") +
                                           "\"));\n"
                                           "  OutI(c.SendRequest(0, \"https://127.0.0.1/\"));\n"
                                           "  OutI(c.SendRequest(1, \"" +
                                           peer.Url("/nodata") +
                                           "\"));\n"
                                           "  return 0;\n"
                                           "}\n");
  ASSERT_EQ(loaded, "");
  // Before any request both getters give empty text, hence "[]". The header stops before its blank
  // line. The https URL gives 0 without a request reaching the peer.
  EXPECT_EQ(host.Run("main"), "[]|1|HTTP/1.0 200 OK\r\nX: y|the body|1|0|1");
  // Requests are counted from 1, and the refused https call records none, so the POST to /nodata
  // is request 3.
  const std::string post = peer.Request(1);
  // The 26 characters are the 21-byte request line "POST /form HTTP/1.0\r\n" plus "Accep".
  EXPECT_EQ(post.substr(0, 26), "POST /form HTTP/1.0\r\nAccep");
  // The agent name set from the script reaches the header, and the length 3 is that of "k=v".
  EXPECT_NE(post.find("User-Agent: ScriptAgent\r\nContent-Length: 3\r\n"), std::string::npos);
  // The last 7 bytes are the blank line (4) and the 3-byte data.
  EXPECT_EQ(post.substr(post.size() - 7), "\r\n\r\nk=v");
  EXPECT_EQ(peer.Request(2).substr(0, 20), "GET /plain HTTP/1.0\r");
  // A POST given no data argument sends none.
  const std::string bare = peer.Request(3);
  EXPECT_EQ(bare.substr(0, 22), "POST /nodata HTTP/1.0\r");
  EXPECT_EQ(bare.find("Content-"), std::string::npos) << bare;
  // The request ends at its blank line with no body after it.
  EXPECT_EQ(bare.substr(bare.size() - 4), "\r\n\r\n");
}

}  // namespace
