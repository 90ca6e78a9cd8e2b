# cmake -DINPUT=file -DOUTPUT=file.cpp [-DNAME=kName -DHEADER=folder/Header.h] -P EmbedText.cmake
# Writes the text of INPUT as qv::desktop::NAME (default kBridgeScript), a raw string literal, in a file
# that includes HEADER (default platform/host/desktop/BridgeScript.h), which declares it.
if(NOT NAME)
  set(NAME kBridgeScript)
endif()
if(NOT HEADER)
  set(HEADER platform/host/desktop/BridgeScript.h)
endif()
file(READ "${INPUT}" text)
set(delimiter "qvembed")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file.\n#include \"${HEADER}\"\n\nnamespace qv::desktop {\nconst char* const ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n}  // namespace qv::desktop\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
