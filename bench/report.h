#pragma once

struct Settings;

// Every measurement, in one run, then the table of them all on standard
// output; progress goes to standard error.
int runTable(const Settings& settings);
