// The application's debug log call: the line goes to the logging layer at debug
// level with the tag "app", so it is silent unless debug lines are asked for.
#pragma once

void TQLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TQLogChar(const char* format, ...) __attribute__((format(printf, 1, 2)));
