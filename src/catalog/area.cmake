# The model catalog document is compiled in as a string: the program never
# reads it from disk. Re-configures when the document changes.
set(ORVEL_CATALOG_JSON ${CMAKE_CURRENT_SOURCE_DIR}/catalog/model_support.json)
set(ORVEL_CATALOG_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/catalog/model_support_json.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVEL_CATALOG_JSON})
file(READ ${ORVEL_CATALOG_JSON} ORVEL_CATALOG_TEXT)
file(CONFIGURE OUTPUT ${ORVEL_CATALOG_CPP} @ONLY CONTENT [=[
// Generated from src/catalog/model_support.json; do not edit.
#include <string_view>

namespace orvel::catalog {

std::string_view embedded_model_support_json() {
    return R"orvel_catalog(@ORVEL_CATALOG_TEXT@)orvel_catalog";
}

}  // namespace orvel::catalog
]=])
target_sources(orvel_core PRIVATE ${ORVEL_CATALOG_CPP})
