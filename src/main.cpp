#include <cstdio>

#include "log/log.hpp"

int main(int, char**) {
    orvel::log::info("orvel_voice", "Orvel Voice {} starting", ORVEL_VERSION_TEXT);
    return 0;
}
