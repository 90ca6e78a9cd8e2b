// MIME types of file extensions: the system table as it is written, and the built-in types without it.

#include "platform/device/mail/MimeTypes.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

TEST(MimeTypesTest, SystemTableAndBuiltInTypes) {
  TemporaryFolder folder;
  // The table exercises four rules. The first line naming "dup" wins over the later one.
  // "not-a-type" has no slash and is skipped. "image/Example" is read back lower-cased. A trailing
  // "#" comment is ignored.
  std::ofstream(folder / "mime.types") << "# comment\n"
                                          "application/pdf\t\tpdf\n"
                                          "text/x-first  dup   # trailing comment\n"
                                          "text/x-second dup\n"
                                          "not-a-type    bad\n"
                                          "image/Example EXM\n";
  const MimeTypes table(folder / "mime.types");
  // A table file that does not exist makes MimeTypes fall back to its built-in types.
  const MimeTypes builtIn(folder / "absent.types");
  EXPECT_FALSE(table.usesBuiltInTypes());
  EXPECT_TRUE(builtIn.usesBuiltInTypes());
  struct Case {
    const char* extension;
    std::optional<std::string> fromTable, builtIn;
  };
  // Lookups ignore the extension's case ("PDF", and "exm" for the "EXM" entry). The built-in set
  // knows pdf and png but nothing named in the temporary table, and the empty extension matches in
  // neither.
  const std::vector<Case> cases = {
      {"pdf", "application/pdf", "application/pdf"},
      {"PDF", "application/pdf", "application/pdf"},
      {"dup", "text/x-first", std::nullopt},
      {"bad", std::nullopt, std::nullopt},
      {"exm", "image/example", std::nullopt},
      {"png", std::nullopt, "image/png"},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(table.typeForExtension(c.extension), c.fromTable);
    EXPECT_EQ(builtIn.typeForExtension(c.extension), c.builtIn);
  }
}

}  // namespace
}  // namespace qv::test
