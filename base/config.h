// Configuration parameters given on the command line.
//
// A setting passed with the configuration global option is handed on to
// this process and every child through one environment variable that holds
// the parameters shell-quoted, separated by blanks. Requires quoting and
// environment setting.
#pragma once

extern const char cfg_parameters_variable[];

// Appends "name=value" to the parameter variable.
void cfg_push_parameter(const char *text);
