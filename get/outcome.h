// How a run of strget ends, which main turns into its exit status.

#ifndef STRPACK_GET_OUTCOME_H_
#define STRPACK_GET_OUTCOME_H_

namespace strpack::get {

enum class Outcome {
  kPrinted,  // all that was asked: exit status 0
  kNothing,  // no string matched, or none could be chosen: exit status 1
  kFailed,   // the message says why: exit status 255
};

}  // namespace strpack::get

#endif  // STRPACK_GET_OUTCOME_H_
