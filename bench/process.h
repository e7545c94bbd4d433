// Running the commands that the benchmark measures: wall time, peak memory,
// exit status, outputs compared, and instructions counted by callgrind.

#ifndef STRPACK_BENCH_PROCESS_H_
#define STRPACK_BENCH_PROCESS_H_

#include <string>
#include <vector>

namespace bench {

// Seconds on the monotonic clock.
double Now();

// Runs argv to its end, its standard error into `err_file` and its standard
// output into `out_file` when given, and with no environment but PATH when
// `bare_environment`. Returns its wait status; fills the wall time and the
// child's peak resident set.
int Run(const std::vector<std::string>& args, double* seconds, long* rss_kib,
        const char* err_file = nullptr, bool bare_environment = false,
        const char* out_file = nullptr);

bool Succeeded(int status);

// The command as one line, for messages.
std::string Describe(const std::vector<std::string>& args);

// The file's size, 0 where it cannot be read.
unsigned long long FileSize(const std::string& name);

// Whether two files hold the same bytes.
bool Identical(const std::string& got, const std::string& want);

// The instructions that `command` takes, counted by callgrind, which counts
// the same for the same program and input however loaded the machine is.
// The C library's start reads every environment variable, so the command
// gets none but PATH. Its log goes to `scratch`. Its `output` must equal the
// file `expected` where one is named, else *failure says so; the output is
// removed. With `stdout_to_output`, the command's standard output is that
// file. 0 where valgrind is missing or the run failed.
unsigned long long CountInstructions(const std::vector<std::string>& command,
                                     const std::string& output, const std::string& expected,
                                     const std::string& scratch, std::string* failure,
                                     bool stdout_to_output = false);

}  // namespace bench

#endif  // STRPACK_BENCH_PROCESS_H_
