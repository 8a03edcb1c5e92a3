// Scripts that import BrevantServerConn and BrevantRecordSet, and the
// persistent "BrevantServerConn" type.
#include <gtest/gtest.h>

#include <string>

#include "bindings/persistent.h"
#include "engines/clients/brevant_client.h"
#include "engines/clients/brevant_client_script_classes.h"
#include "tests/bindings/script_host.h"
#include "tests/engines/clients/admin_peer.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Runs main from a script that imports both client classes and HashArray; a load failure returns
// its error text in place of the output.
std::string RunScript(const std::string& body) {
  // Registers the client classes before loading, so the #import lines can be resolved.
  AddAdminClientScriptClasses();
  ScratchDir dir;
  ScriptHost host;
  const std::string failed = host.Load(dir,
                                       "#import(class, BrevantServerConn)\n#import(class, BrevantRecordSet)\n"
                                       "#import(class, HashArray)\nint main() {\n" +
                                           body + "  return 0;\n}\n");
  return failed.empty() ? host.Run("main") : failed;
}

TEST(AdminClientScript, QueriesThroughTheScriptClasses) {
  // The peer's "echo" scenario answers each query with the rows it was sent.
  AdminPeerServer peer(kKey, "echo");
  ASSERT_TRUE(peer.Ready());
  // Expected trace: connect and connected give 1, the query succeeds with error 42, one record of
  // two columns, both cells read and merged, no second row, then after Disconnect a query fails
  // with 300.
  EXPECT_EQ(
      RunScript("  BrevantServerConn c = new BrevantServerConn(\"127.0.0.1\", \"" + peer.Port() + "\", \"" + kKey +
                "\");\n"
                "  OutI(c.Connect());\n"
                "  OutI(c.IsConnected());\n"
                "  c.SetTimeOut(5000);\n"
                "  BrevantRecordSet r = new BrevantRecordSet(c);\n"
                "  r.AddNew();\n"
                "  r.SetFieldAt(1, \"hello\");\n"
                "  r.SetFieldAt(2, \"world\");\n"
                "  OutI(r.Query(42));\n"
                "  OutI(r.GetLastError());\n"
                "  OutI(r.RecordCount());\n"
                "  OutI(r.ColCount());\n"
                "  HashArray a = r.GetRow();\n"
                "  Out(a.GetS(\"c1\") + \" \" + a.GetS(\"c2\"));\n"
                "  HashArray m = new HashArray();\n"
                "  m.Merge(a);\n"
                "  Out(m.GetS(\"c2\"));\n"
                "  OutI(r.GetRow() == 0);\n"
                "  r.Reset();\n"
                "  c.Disconnect();\n"
                "  OutI(c.IsConnected());\n"
                "  OutI(r.Query(1));\n"
                "  OutI(r.GetLastError());\n"),
      "1|1|1|42|1|2|hello world|world|1|0|0|300");
}

TEST(AdminClientScript, ConstructorNeedsThreeTexts) {
  // Two texts where three are required: the failure text must mention an argument.
  const std::string result = RunScript("  BrevantServerConn c = new BrevantServerConn(\"\", \"\");\n");
  EXPECT_NE(result.find("argument"), std::string::npos) << result;
}

TEST(AdminClientScript, PersistentConnections) {
  AddAdminClientScriptClasses();
  VX_Brevant_kernel kernel;
  // The persistent object is created under the name "admin", and its pointer is used as a
  // VX_Brevant_Connection.
  void* made = kernel.CreatePersistentOBJ("admin", "BrevantServerConn");
  ASSERT_NE(made, nullptr);
  // Built with no host, port or key, so Connect returns 0.
  EXPECT_EQ(static_cast<VX_Brevant_Connection*>(made)->Connect(), 0);  // connects nowhere
  // Looking up the same name and type returns the same object.
  EXPECT_EQ(kernel.GetPersistentOBJ("admin", "BrevantServerConn"), made);
  kernel.DeletePersistentOBJ("admin");
}

}  // namespace
