/*
 * Creates the shared generator on first use, seeded with 1.
 */
#include "core/CrtRandom.h"

CCrtRandom& GlobalCrtRandom() {
    static CCrtRandom generator;
    return generator;
}
