// A script that imports VX_ParseMail: loads messages every way a script can,
// parses them and reads every value back.
#include <gtest/gtest.h>

#include <string>

#include "engines/mail/parsemail_script_class.h"
#include "tests/base/scratch_dir.h"
#include "tests/bindings/script_host.h"

namespace {

// Writes a two-part message to a scratch file, then runs a script that calls every method of the
// class and prints the results joined by "|".
TEST(ParseMailScript, EveryMethod) {
  // Registers the class before the script is loaded, because the script imports it by name.
  AddParseMailScriptClass();
  ScratchDir dir;
  // The header ends in a lone "\r" and the body starts with "\n\r\n". The split at the empty line
  // therefore leaves that CR at the end of the header.
  const std::string header =
      "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Hi\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r";
  const std::string body =
      "\n\r\n--b1\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\nhello\r\n"
      "--b1\r\nContent-Type: image/png; name=x\r\nContent-Transfer-Encoding: BASE64\r\n\r\niVBO\r\n--b1--\r\n";
  dir.Put("m.eml", header + body);
  ScriptHost host;
  const std::string loaded =
      host.Load(dir,
                "#import(class, VX_ParseMail)\n"
                "int main() {\n"
                "  VX_ParseMail m = new VX_ParseMail();\n"
                "  OutI(m.Parse());\n"
                "  OutI(m.LoadFromFile(\"" +
                    dir.Path("m.eml") +
                    "\"));\n"
                    "  OutI(m.Parse());\n"
                    "  Out(m.GetSubject());\n"
                    "  Out(m.GetMailFrom() + m.GetMailTo());\n"
                    "  Out(m.GetContentType() + \"/\" + m.GetCharset() + \"/\" + m.GetContentTransferEncoding());\n"
                    "  OutI(m.GetAttachmentCount());\n"
                    "  Out(m.GetAttachmentContentType(0) + \" \" + m.GetAttachmentCharset(0));\n"
                    "  Out(m.GetAttachmentContentType(1) + \" \" + m.GetAttachmentContentTransferEncoding(1));\n"
                    "  Out(m.GetAttachmentBuffer(1));\n"
                    "  Out(\"[\" + m.GetAttachmentBuffer(2) + m.GetAttachmentContentType(-1) + \"]\");\n"
                    "  OutI(m.GetLen());\n"
                    "  Out(m.GetRawEmail());\n"
                    "  Out(m.GetHeader());\n"
                    "  Out(m.GetBody());\n"
                    "  VX_ParseMail n = new VX_ParseMail();\n"
                    "  OutI(n.LoadMail(\"one line\"));\n"
                    "  n.AddStreaming(\" more\");\n"
                    "  OutI(n.Parse());\n"
                    "  Out(\"[\" + n.GetHeader() + \"][\" + n.GetBody() + \"]\");\n"
                    "  return 0;\n"
                    "}\n");
  // An empty string means the script loaded without errors.
  ASSERT_EQ(loaded, "");
  // Parse gives 0 before anything is loaded. The From and To values keep their CR. The top charset
  // and encoding are empty because the header has neither. Part 1 content begins with "\r\n".
  // Index 2 and -1 read as empty strings. The second object has no empty line, so its header is
  // empty and its body holds the whole joined text.
  EXPECT_EQ(host.Run("main"),
            "0|1|1|Hi|ann@example.org\rbob@example.net\r|multipart/mixed//|2|text/plain iso-8859-1|"
            "image/png base64|\r\niVBO\r\n|[]|" +
                std::to_string(header.size() + body.size()) + "|" + header + body + "|" + header + "|" + body +
                "|1|1|[][one line more]");
}

}  // namespace
