#include "state.h"

namespace velmora {
namespace {

CoreState state;

}  // namespace

CoreState& coreState() { return state; }

}  // namespace velmora
