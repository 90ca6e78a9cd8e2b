# cmake -DINPUT=file -DOUTPUT=file.cpp -P EmbedText.cmake
# Writes the text of INPUT as qv::desktop::kBridgeScript, a raw string literal.
file(READ "${INPUT}" text)
set(delimiter "qvembed")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file.\n#include \"platform/host/desktop/BridgeScript.h\"\n\nnamespace qv::desktop {\nconst char* const kBridgeScript = R\"${delimiter}(${text})${delimiter}\";\n}  // namespace qv::desktop\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
