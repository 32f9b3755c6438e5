/*
 * Defines the engine's version text as a single string literal.
 */
#pragma once

#define GAMECELL_VERSION "4.7.2.stable.wendro"
