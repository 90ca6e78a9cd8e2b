#pragma once
// The document store's published vocabulary: result codes, crypto sizes, file and folder names,
// column names, change-log operations, option keys of the bridge, sort directions, key-record fields
// and query operators. Store components and the bridge use these names instead of literals; the
// values are persisted or seen by the web content, so they never change.

#include <cstdint>

namespace qv {

// ---- Crypto sizes -------------------------------------------------------------------------------
inline constexpr std::int32_t KovaltkChosenCipherIVSize = 16;   // IV of the store's AES utilities, bytes
inline constexpr std::int32_t KovaltkChosenCipherKeySize = 32;  // key of the store's AES utilities, bytes
inline constexpr std::int32_t KOV_ALT_DEFAULT_SALT_SIZE = 32;   // random bytes of a new key record's salt
inline constexpr std::int32_t KOV_ALT_DEFAULT_DPK_SIZE = 32;    // random bytes of a data protection key
inline constexpr std::int32_t KOV_ALT_DEFAULT_IV_SIZE = 16;     // random bytes of the key record's "iv"
inline constexpr std::int32_t KOV_ALT_DEFAULT_PBKDF2_ITERATIONS = 10000;

// ---- Result codes -------------------------------------------------------------------------------
// An operation that fails answers NO, nothing or a negative number and, when the caller passed a
// place for it, an error record of domain KOV_ALT_EXCEPTION with one of these codes (KovaltErrors.h).
inline constexpr std::int32_t KOV_ALT_RC_OK = 0;
inline constexpr std::int32_t KOV_ALT_RC_JS_TRUE = 1;
inline constexpr std::int32_t KOV_ALT_RC_JS_FALSE = 0;
inline constexpr std::int32_t KOV_ALT_PROVISION_TABLE_EXISTS = 1;
inline constexpr std::int32_t KOV_ALT_PROVISION_TABLE_FAILURE = -1;
inline constexpr std::int32_t KOV_ALT_PERSISTENT_STORE_FAILURE = -1;
inline constexpr std::int32_t KOV_ALT_PROVISION_TABLE_SCHEMA_MISMATCH = -2;
inline constexpr std::int32_t KOV_ALT_PROVISION_KEY_FAILURE = -3;
inline constexpr std::int32_t KOV_ALT_DESTROY_REMOVE_KEYS_FAILED = -4;
inline constexpr std::int32_t KOV_ALT_DESTROY_REMOVE_FILE_FAILED = -5;
inline constexpr std::int32_t KOV_ALT_USERNAME_MISMATCH = -6;
inline constexpr std::int32_t KOV_ALT_DATABASE_NOT_OPEN = -50;
inline constexpr std::int32_t KOV_ALT_TRANSACTION_IN_PROGRESS = -41;
inline constexpr std::int32_t KOV_ALT_NO_TRANSACTION_IN_PROGRESS = -42;
inline constexpr std::int32_t KOV_ALT_TRANSACTION_FAILURE = -43;
inline constexpr std::int32_t KOV_ALT_TRANSACTION_FAILURE_DURING_INIT = -44;
inline constexpr std::int32_t KOV_ALT_TRANSACTION_FAILURE_DURING_CLOSE_ALL = -45;
inline constexpr std::int32_t KOV_ALT_TRANSACTION_FAILURE_DURING_DESTROY = -46;
inline constexpr std::int32_t KOV_ALT_TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION = -47;
inline constexpr std::int32_t KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED = 15;
inline constexpr std::int32_t KOV_ALT_INVALID_SEARCH_FIELD = 22;
inline constexpr std::int32_t KOV_ALT_ERROR_CLOSING_ALL = 23;
inline constexpr std::int32_t KOV_ALT_ERROR_CHANGING_PASSWORD = 24;
inline constexpr std::int32_t KOV_ALT_ERROR_DURING_DESTROY = 25;
inline constexpr std::int32_t KOV_ALT_ERROR_CLEARING_COLLECTION = 26;
inline constexpr std::int32_t KOV_ALT_INVALID_JSON_STRUCTURE = -20;
inline constexpr std::int32_t KOV_ALT_STORE_DATA_PROTECTION_KEY_FAILURE = -21;
inline constexpr std::int32_t KOV_ALT_REMOVE_WITH_QUERIES_FAILURE = -22;
inline constexpr std::int32_t KOV_ALT_REPLACE_DOCUMENTS_FAILURE = -23;
inline constexpr std::int32_t KOV_ALT_FILE_INFO_ERROR = -24;
// Destroying one user's store: -18 when the user's file could not be removed, -19 when the user's
// keychain key record could not be deleted. They have no published name on purpose.

// ---- Texts of the store's crypto utilities ------------------------------------------------------
// A format: %u is replaced by the length of the text to test.
inline constexpr char Kovalt_BASE64_REGEX[] = "^[a-zA-Z0-9\\+=\\/]{%u}$";
inline constexpr char Kovalt_ERROR_LABEL_KEYGEN[] = "KEYGEN_ERROR";
inline constexpr char Kovalt_ERROR_LABEL_ENCRYPT[] = "ENCRYPT_ERROR";
inline constexpr char Kovalt_ERROR_LABEL_DECRYPT[] = "DECRYPT_ERROR";
inline constexpr char Kovalt_ERROR_LABEL[] = "ERROR";
inline constexpr char Kovalt_ERROR_MSG_INVALID_IV_LENGTH[] = "IV must be 32 hex characters or 16 bytes (128 bits)";
inline constexpr char Kovalt_ERROR_MSG_EMPTY_TEXT[] = "Cannot encrypt empty/nil plaintext";
inline constexpr char Kovalt_ERROR_MSG_EMPTY_CIPHER[] = "Cannot decrypt empty/nil cipher";
inline constexpr char Kovalt_ERROR_MSG_EMPTY_KEY[] = "Cannot work with an empty/nil key";
inline constexpr char Kovalt_ERROR_MSG_EMPTY_IV[] = "Cannot encrypt with empty/nil iv";
inline constexpr char Kovalt_ERROR_MSG_INVALID_ITERATIONS[] = "Number of iterations must greater than 0";
inline constexpr char Kovalt_ERROR_MSG_EMPTY_PASSWORD[] = "Password cannot be nil/empty";
inline constexpr char Kovalt_ERROR_MSG_EMPTY_SALT[] = "Salt cannot be nil/empty";

// ---- Identity, files and defaults ---------------------------------------------------------------
inline constexpr char KOV_ALT_EXCEPTION[] = "KOV_ALT_EXCEPTION";       // error domain and exception name
inline constexpr char KOV_ALT_ERROR_OBJ_KEY_DOCS[] = "docs";           // user-info key of failed items
inline constexpr char KOV_ALT_DEFAULT_USER[] = "kovalt";               // store user when none is given
inline constexpr char KOV_ALT_DEFAULT_SQLITE_FILE[] = "kovalt.sqlite"; // the older single store file
inline constexpr char KOV_ALT_DEFAULT_FOLDER_FOR_SQLITE_FILES[] = "hrkovalt";  // under Documents
inline constexpr char KOV_ALT_DB_FILE_EXTENSION[] = ".sqlite";
inline constexpr char KOV_ALT_FILE_ENCRYPTED[] = "file is encrypted";  // engine text of a wrong/missing key
inline constexpr char KOV_ALT_VERSION_LABEL[] = "KovaltVersion";
inline constexpr char KOV_ALT_SECURITY_VERSION_LABEL[] = "KovaltSecurityVersion";
inline constexpr char KOV_ALT_VERSION_2_0[] = "2.0";

// ---- Columns and change-log operations ----------------------------------------------------------
inline constexpr char KOV_ALT_FIELD_REMOTE_ID[] = "_remote_id";
inline constexpr char KOV_ALT_FIELD_REMOTE_REV_ID[] = "_remote_rev";
inline constexpr char KOV_ALT_FIELD_DIRTY[] = "_dirty";
inline constexpr char KOV_ALT_FIELD_JSON[] = "json";
inline constexpr char KOV_ALT_FIELD_ID[] = "_id";
inline constexpr char KOV_ALT_FIELD_OPERATION[] = "_operation";
inline constexpr char KOV_ALT_FIELD_DELETED[] = "_deleted";
inline constexpr char KOV_ALT_OP_ADD[] = "add";
inline constexpr char KOV_ALT_OP_STORE[] = "store";
inline constexpr char KOV_ALT_OP_UPDATE[] = "replace";
inline constexpr char KOV_ALT_OP_DELETE[] = "remove";

// ---- Option keys of the bridge's actions --------------------------------------------------------
inline constexpr char KOV_ALT_FLAG_USERNAME[] = "username";
inline constexpr char KOV_ALT_FLAG_ADDITIONAL_SEARCH_FIELDS[] = "additionalSearchFields";
inline constexpr char KOV_ALT_FLAG_COLLECTION_PASSWORD[] = "collectionPassword";
inline constexpr char KOV_ALT_FLAG_DROP_COLLECTION[] = "dropCollection";
inline constexpr char KOV_ALT_FLAG_IS_ADD[] = "isAdd";
inline constexpr char KOV_ALT_FLAG_IS_REFRESH[] = "isRefresh";
inline constexpr char KOV_ALT_FLAG_IS_ERASE[] = "isErase";
inline constexpr char KOV_ALT_FLAG_LIMIT[] = "limit";
inline constexpr char KOV_ALT_FLAG_OFFSET[] = "offset";
inline constexpr char KOV_ALT_FLAG_EXACT[] = "exact";
inline constexpr char KOV_ALT_FLAG_LOCAL_KEYGEN[] = "localKeyGen";
inline constexpr char KOV_ALT_FLAG_SECURE_RANDOM[] = "secureRandom";
inline constexpr char KOV_ALT_FLAG_SORT[] = "sort";
inline constexpr char KOV_ALT_FLAG_FILTER[] = "filter";
inline constexpr char KOV_ALT_FLAG_REPLACE_CRITERIA[] = "replaceCriteria";
inline constexpr char KOV_ALT_FLAG_ADD_NEW[] = "addNew";
inline constexpr char KOV_ALT_FLAG_MARK_DIRTY[] = "markDirty";
inline constexpr char KOV_ALT_FLAG_ANALYTICS[] = "analytics";
inline constexpr char KOV_ALT_SYNC_POLICY[] = "syncPolicy";
inline constexpr char KOV_ALT_SYNC_ADAPTER[] = "syncAdapterPath";
inline constexpr char KOV_ALT_SYNC_ACTION_RECEIVER[] = "syncActionReceiverName";

// ---- Sort directions, key record and file information -------------------------------------------
inline constexpr char KOV_ALT_KEY_ASC[] = "ASC";
inline constexpr char KOV_ALT_KEY_DESC[] = "DESC";
inline constexpr char KOV_ALT_KEY_DPK[] = "dpk";
inline constexpr char KOV_ALT_KEY_SALT[] = "jsonSalt";
inline constexpr char KOV_ALT_KEY_IV[] = "iv";
inline constexpr char KOV_ALT_KEY_ITERATIONS[] = "iterations";
inline constexpr char KOV_ALT_KEY_VERSION[] = "version";
inline constexpr char KOV_ALT_KEY_VERSION_NUMBER[] = "1.0";
inline constexpr char KOV_ALT_KEY_DOCUMENT_ID[] = "KovaltKey";
inline constexpr char KOV_ALT_KEY_FILE_NAME[] = "name";
inline constexpr char KOV_ALT_KEY_FILE_SIZE[] = "size";
inline constexpr char KOV_ALT_KEY_FILE_IS_ENCRYPTED[] = "isEncrypted";

// ---- Query operators (the bridge's advanced-find keys) ------------------------------------------
inline constexpr char KOV_ALT_KEY_FIND_LIKE[] = "like";
inline constexpr char KOV_ALT_KEY_FIND_NOT_LIKE[] = "notLike";
inline constexpr char KOV_ALT_KEY_FIND_RIGHT_LIKE[] = "rightLike";
inline constexpr char KOV_ALT_KEY_FIND_NOT_RIGHT_LIKE[] = "notRightLike";
inline constexpr char KOV_ALT_KEY_FIND_LEFT_LIKE[] = "leftLike";
inline constexpr char KOV_ALT_KEY_FIND_NOT_LEFT_LIKE[] = "notLeftLike";
inline constexpr char KOV_ALT_KEY_FIND_LESS_THAN[] = "lessThan";
inline constexpr char KOV_ALT_KEY_FIND_LESS_OR_EQUAL_THAN[] = "lessOrEqualThan";
inline constexpr char KOV_ALT_KEY_FIND_GREATER_THAN[] = "greaterThan";
inline constexpr char KOV_ALT_KEY_FIND_GREATER_OR_EQUAL_THAN[] = "greaterOrEqualThan";
inline constexpr char KOV_ALT_KEY_FIND_EQUAL[] = "equal";
inline constexpr char KOV_ALT_KEY_FIND_NOT_EQUAL[] = "notEqual";
inline constexpr char KOV_ALT_KEY_INSIDE[] = "inside";
inline constexpr char KOV_ALT_KEY_NOT_INSIDE[] = "notInside";
inline constexpr char KOV_ALT_KEY_BETWEEN[] = "between";
inline constexpr char KOV_ALT_KEY_NOT_BETWEEN[] = "notBetween";

// ---- Removal flags --------------------------------------------------------------------------------
// How the entries of a removal query match a document: equal to its search value, or contained in
// it. A type of its own, so that it cannot be swapped with the change-tracking flag beside it.
enum class KovaltMatch { Contains, Exact };

// How a write of one row came out: the row was written; no row was there to write (nothing
// changed); or the statement failed as it ran (the call it belongs to fails as a whole).
enum class KovaltRowWrite { Done, NoRow, Failed };

// ---- Logging ------------------------------------------------------------------------------------
// The package name under which every store component logs (platform/client/Logger.h).
inline constexpr char KOVALT_LOG_PACKAGE[] = "KOVALT";

}  // namespace qv
