# Writes pelmora/config.hpp: the constant copies of the configured values that the
# program's own code holds. Read from app.json at configure time; a missing member stops
# the configure step with a message naming it.

file(READ ${config_json} config_text)

function(config_value out)
  string(JSON value ERROR_VARIABLE error GET "${config_text}" ${ARGN})
  if(error)
    string(REPLACE ";" "." member "${ARGN}")
    message(FATAL_ERROR "desktop/config/app.json: member ${member}: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

config_value(product_name productName)
config_value(version version)
config_value(identifier identifier)
config_value(package_name package name)
config_value(authors package authors)
config_value(description package description)
config_value(window_label app windows 0 label)
config_value(base_title app windows 0 title)
config_value(public_host servers publicHost)
config_value(lan_address servers lanAddress)
config_value(operator_port servers operatorPort)

string(LENGTH "${identifier}" identifier_length)
if(NOT identifier_length EQUAL 44)
  message(FATAL_ERROR "desktop/config/app.json: member identifier: must be 44 bytes, is ${identifier_length}")
endif()

set(default_server "https://${public_host}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/config.hpp.in ${generated_dir}/config.hpp @ONLY)
