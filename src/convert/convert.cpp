// The conversion entry: input, page table, converter, and every failure
// turned into a fault (running out of memory anywhere included).
#include "convert/convert.hpp"

#include <new>

#include "format/kinds.hpp"

namespace cel {

// The switch has no default, so a family added to the enum needs its own case here; without one
// nothing is converted and convert still returns no fault.
void dispatch(State& st, std::int16_t kind) {
  switch (family_of(kind)) {
    case Family::Portraits: convert_portraits(st, kind); break;
    case Family::Morning: convert_morning(st, kind); break;
    case Family::Option: convert_option(st, kind); break;
    case Family::CommandMenu: convert_command_menu(st, kind); break;
    case Family::Finale: convert_finale(st, kind); break;
    case Family::Background: convert_background(st, kind); break;
    case Family::Ending: convert_ending(st, kind); break;
  }
}

std::optional<Fault> convert(State& st, int kind, DataFile file, const ConvertHooks& hooks) {
  std::optional<Fault> fault;
  try {
    if (file.in_memory) {
      st.in_fp.open_memory(std::move(file.bytes));
    } else if (!st.in_fp.open(file.path)) {
      // The fault carries st.in_path rather than file.path, so the caller has to set both.
      fail(FaultKind::Open, st.in_path);
    }
    if (hooks.opened) hooks.opened();
    if (!st.allocate_pages()) fail(FaultKind::Memory);
    dispatch(st, static_cast<std::int16_t>(kind));
    st.in_fp.close();
    st.release_pages();
    return fault;
  } catch (const Fault& f) {
    fault = f;
  } catch (const std::bad_alloc&) {
    // A bad_alloc thrown inside a converter ends as the same fault kind as a page table that could
    // not be allocated.
    fault = Fault(FaultKind::Memory);
  }
  // Success has already returned, so fault holds a value here; the hook runs before the canvas is
  // closed below.
  if (hooks.failing) hooks.failing(*fault);
  st.out_fp.close_quietly();
  return fault;
}

}  // namespace cel
