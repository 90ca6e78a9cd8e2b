// The keychain opens only on the machine, and for the user, that made it: a copy of the folder on
// another machine or read by another user stays closed and untouched.

#include "KeychainDamage.h"

#include <sys/stat.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Two 32-digit hex ids that differ. The id-reading test shows that 16 digits are too short and
// that capital letters read the same as lowercase.
constexpr char kMachineA[] = "0123456789abcdef0123456789abcdef";
constexpr char kMachineB[] = "fedcba9876543210fedcba9876543210";

// Each call to machine() writes a new id file in the test's folder. All keychains opened by the
// fixture share one scripted authenticator, so a passcode queued with enter() answers the next
// prompt from any of them.
class KeychainBindingTest : public ::testing::Test {
 protected:
  // A source that reads `id` (written to a file of the test) for `user`.
  MachineIdentitySource machine(const std::string& id, uid_t user = 1000) {
    // The counter gives each source its own file, such as machine-id-0 and machine-id-1, so
    // sources for machines A and B made in one test never overwrite each other's id.
    const fs::path file = folder.path() / ("machine-id-" + std::to_string(files++));
    writeFile(file, id + "\n");
    MachineIdentitySource source;
    source.machineIdFiles = {file};
    source.userId = user;
    return source;
  }

  // Each call builds a fresh FileKeychain with the given identity source. kTestIterations keeps
  // the passcode derivation cheap for tests.
  std::shared_ptr<FileKeychain> open(const fs::path& keychainFolder, const MachineIdentitySource& source) {
    FileKeychain::Options options;
    options.authenticator = auth;
    options.passcodeIterations = kTestIterations;
    options.machine = source;
    return std::make_shared<FileKeychain>(keychainFolder, options);
  }

  // A plain item, the passcode 2468 and a protected item, made on `source`'s machine.
  void fill(const fs::path& keychainFolder, const MachineIdentitySource& source) {
    // The keychain is released when fill returns, so later opens meet a closed keychain's files.
    auto keychain = open(keychainFolder, source);
    ASSERT_TRUE(keychain->isOpen());
    ASSERT_EQ(keychain->add(genericItem("svc", "acct", "plain-value-marker"), nullptr), errSecSuccess);
    ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
    ASSERT_EQ(keychain->add(protectedItem("svc", "guarded", "sealed-value-marker"), nullptr), errSecSuccess);
  }

  // Reads the protected item, entering the passcode; the answer's status.
  OSStatus readGuarded(FileKeychain& keychain, std::string* value = nullptr) {
    // Queues the passcode that the protected read prompts for. If the keychain is closed, the read
    // fails before any prompt is made.
    auth->enter("2468");
    Value out;
    OSStatus status = keychain.copyMatching(
        {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "guarded"}, {kSecReturnData, true}}, &out);
    // value is written only on success, and a result that is not data becomes an empty string.
    if (status == errSecSuccess && value) *value = keychainDataText(out).value_or("");
    return status;
  }

  // Replaces a bound key file by the bare key inside it, as a keychain made before keys were bound has.
  void makeBare(const fs::path& keychainFolder, const MachineIdentitySource& source) {
    // keyIn unwraps the bound file with `source`; the 32 bytes it yields are the master key,
    // written raw as the unbound format.
    const SecretBytes key = keyIn(keychainFolder / FileKeychain::kKeyFileName, source);
    ASSERT_EQ(key.size(), 32u);
    writeFile(keychainFolder / FileKeychain::kKeyFileName, std::string(key.span().begin(), key.span().end()));
  }

  TemporaryFolder folder;
  int files = 0;
  std::shared_ptr<ScriptedAuthenticator> auth = std::make_shared<ScriptedAuthenticator>();
};

TEST_F(KeychainBindingTest, ACopyOpensOnlyForTheMachineAndUserThatMadeIt) {
  const auto home = folder.path() / "home" / "Keychains";
  const auto here = machine(kMachineA);
  fill(home, here);
  struct Case {
    const char* name;
    MachineIdentitySource source;
    const char* logged;
  };
  // Each case differs from the maker in one way: the machine id, the user id (1001 on machine A),
  // or an id file that does not exist. Each must log its own reason.
  const std::vector<Case> elsewhere = {
      {"another machine", machine(kMachineB), "does not open on this machine for user 1000"},
      {"another user", machine(kMachineA, 1001), "does not open on this machine for user 1001"},
      {"a machine without an id", MachineIdentitySource{{folder.path() / "no-such-file"}, 1000},
       "this machine's id cannot be read"},
  };
  for (const auto& c : elsewhere) {
    SCOPED_TRACE(c.name);
    TemporaryFolder other;
    const auto copy = other.path() / "Keychains";
    fs::copy(home, copy);
    // A snapshot of every file's bytes, to show that a refused open writes nothing.
    const auto before = folderContents(copy);
    {
      LogLines log;
      auto keychain = open(copy, c.source);
      EXPECT_FALSE(keychain->isOpen());
      EXPECT_NE(log.joined().find(c.logged), std::string::npos) << log.joined();
      EXPECT_NE(log.joined().find("the keychain stays closed and nothing is replaced"), std::string::npos);
      // Reads and adds on the refused keychain answer errSecNotAvailable, not a wrong-passcode or
      // missing-item status.
      EXPECT_EQ(readGuarded(*keychain), errSecNotAvailable);
      EXPECT_EQ(keychain->add(genericItem("svc", "new", "x"), nullptr), errSecNotAvailable);
    }
    EXPECT_EQ(folderContents(copy), before);
  }

  // The same machine and user read it wherever the app home is: moving a home keeps its keychain.
  const auto moved = folder.path() / "moved home" / "Keychains";
  fs::create_directories(moved.parent_path());
  // The folder path is not part of the binding: the same machine A and user 1000 open it after a
  // rename.
  fs::rename(home, moved);
  auto keychain = open(moved, machine(kMachineA));
  ASSERT_TRUE(keychain->isOpen());
  std::string value;
  ASSERT_EQ(readGuarded(*keychain, &value), errSecSuccess);
  EXPECT_EQ(value, "sealed-value-marker");
}

// With no keychain yet and no readable machine id, opening refuses to create one. Neither the key
// file nor the database is left behind.
TEST_F(KeychainBindingTest, NoKeychainIsMadeWithoutAMachineId) {
  const auto dir = folder.path() / "Keychains";
  LogLines log;
  auto keychain = open(dir, MachineIdentitySource{{folder.path() / "no-such-file"}, 1000});
  EXPECT_FALSE(keychain->isOpen());
  EXPECT_NE(log.joined().find("could not be bound to this machine"), std::string::npos) << log.joined();
  EXPECT_FALSE(fs::exists(dir / FileKeychain::kKeyFileName));
  EXPECT_FALSE(fs::exists(dir / FileKeychain::kDatabaseFileName));
}

TEST_F(KeychainBindingTest, ABareKeyFromBeforeBindingIsBoundOnItsFirstOpen) {
  const auto dir = folder.path() / "Keychains";
  const auto here = machine(kMachineA);
  fill(dir, here);
  makeBare(dir, here);
  // The raw 32-byte key, used after binding to check that the bound file no longer holds it in the
  // clear.
  const std::string bare = fileText(dir / FileKeychain::kKeyFileName);

  // Without the machine id it still opens as it did, and stays bare.
  {
    // A bare key needs no machine id, so the keychain opens as before and its key file stays byte
    // for byte the same.
    auto keychain = open(dir, MachineIdentitySource{{folder.path() / "no-such-file"}, 1000});
    ASSERT_TRUE(keychain->isOpen());
    EXPECT_EQ(readGuarded(*keychain), errSecSuccess);
  }
  EXPECT_EQ(fileText(dir / FileKeychain::kKeyFileName), bare);

  {
    // Opening with machine A's id replaces the bare key file with a bound one. The checks after
    // this scope show it is kFileSize long, no longer contains the raw key, has mode 0600, and
    // leaves no ".tmp-" file in the folder.
    auto keychain = open(dir, here);
    ASSERT_TRUE(keychain->isOpen());
    std::string value;
    ASSERT_EQ(readGuarded(*keychain, &value), errSecSuccess);
    EXPECT_EQ(value, "sealed-value-marker");
  }
  const std::string bound = fileText(dir / FileKeychain::kKeyFileName);
  EXPECT_EQ(bound.size(), MachineBinding::kFileSize);
  EXPECT_EQ(bound.find(bare), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / FileKeychain::kKeyFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

  // Bound now: it opens here again, and no longer elsewhere.
  EXPECT_TRUE(open(dir, here)->isOpen());
  // Once bound, machine B is refused, though the bare file opened without any id.
  EXPECT_FALSE(open(dir, machine(kMachineB))->isOpen());
}

// A bare key is bound only once the database has opened under it in full: a damaged keychain's key
// file is left exactly as it is.
TEST_F(KeychainBindingTest, ABareKeyBesideADamagedDatabaseIsNotBound) {
  // Each damage from keychainDamages is applied to a freshly filled, bare keychain. The open is
  // refused and every file is unchanged, so the bare key is never rewritten as a bound one.
  for (const auto& damage : keychainDamages()) {
    SCOPED_TRACE(damage.name);
    TemporaryFolder scratch;
    const auto dir = scratch.path() / "Keychains";
    const auto here = machine(kMachineA);
    fill(dir, here);
    makeBare(dir, here);
    damage.apply(dir);
    const auto before = folderContents(dir);
    EXPECT_FALSE(open(dir, here)->isOpen());
    EXPECT_EQ(folderContents(dir), before);
  }
}

TEST_F(KeychainBindingTest, TheMachineIdIsTakenFromTheFirstFileThatHoldsOne) {
  std::string noId;
  // The key made of 32 bytes of value 7, wrapped under machine A and user 1000, is what each case
  // below tries to unwrap.
  const auto reference = MachineBinding::read(machine(kMachineA), &noId);
  ASSERT_TRUE(reference.has_value()) << noId;
  const SecretBytes masterKey(std::vector<std::uint8_t>(32, 7));
  const Bytes wrapped = reference->wrap(masterKey);
  const auto missing = folder.path() / "missing";
  auto file = [&](const std::string& content) {
    const fs::path p = folder.path() / ("id-" + std::to_string(files++));
    writeFile(p, content);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    bool read;         // some file holds an id
    bool sameMachine;  // the id read is machine A's
  };
  // Missing, empty, and "uninitialized" files are skipped for the next file in the list. A short
  // id, a non-hex id, or a folder is not read, and it stops the search only when nothing later
  // holds an id. Machine B's id reads but cannot unwrap A's key.
  const std::vector<Case> cases = {
      {"the first file", {file(std::string(kMachineA) + "\n"), file(std::string(kMachineB) + "\n")}, true, true},
      {"without its line feed", {file(kMachineA)}, true, true},
      {"in capitals", {file("0123456789ABCDEF0123456789ABCDEF\n")}, true, true},
      {"the second when the first is missing", {missing, file(std::string(kMachineA) + "\n")}, true, true},
      {"the second when the first is empty", {file(""), file(std::string(kMachineA) + "\n")}, true, true},
      {"the second when the first is not set up yet", {file("uninitialized\n"), file(std::string(kMachineA) + "\n")},
       true, true},
      {"another machine's", {file(std::string(kMachineB) + "\n")}, true, false},
      {"too short", {file("0123456789abcdef\n")}, false, false},
      {"not hex", {file("0123456789abcdef0123456789abcdeg\n")}, false, false},
      {"a folder", {folder.path()}, false, false},
      {"nothing at all", {missing}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    const auto binding = MachineBinding::read(MachineIdentitySource{c.files, 1000}, &problem);
    // When no id is read, the problem text names the last file tried, for example the missing path
    // in "nothing at all".
    ASSERT_EQ(binding.has_value(), c.read) << problem;
    if (!binding) {
      EXPECT_NE(problem.find(c.files.back().string()), std::string::npos) << problem;
      continue;
    }
    const auto unwrapped = binding->unwrap(wrapped.data);
    // Unwrapping succeeds only for machine A's id, and then must return the original 32 bytes.
    ASSERT_EQ(unwrapped.has_value(), c.sameMachine);
    if (unwrapped) {
      EXPECT_TRUE(std::equal(unwrapped->span().begin(), unwrapped->span().end(), masterKey.span().begin()));
    }
  }
}

// The wrapped file is kFileSize bytes. Flipping the lowest bit of each byte in turn, one at a
// time, must make unwrap fail, so no byte of the file goes unchecked.
TEST_F(KeychainBindingTest, EveryByteOfABoundKeyFileCounts) {
  std::string problem;
  const auto binding = MachineBinding::read(machine(kMachineA), &problem);
  ASSERT_TRUE(binding.has_value()) << problem;
  const SecretBytes masterKey(std::vector<std::uint8_t>(32, 7));
  const Bytes wrapped = binding->wrap(masterKey);
  ASSERT_EQ(wrapped.size(), MachineBinding::kFileSize);
  ASSERT_TRUE(binding->unwrap(wrapped.data).has_value());
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    Bytes changed = wrapped;
    changed.data[i] ^= 0x01;
    EXPECT_FALSE(binding->unwrap(changed.data).has_value());
  }
}

}  // namespace
}  // namespace qv::test
