// Bodies of the live list's exports.
#include "adapters/port_adapters.hpp"
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

std::uint32_t mail_view_count(const std::shared_ptr<MailView>& self) { return self->count(); }

Result<ViewPage> mail_view_page(const std::shared_ptr<MailView>& self, std::uint32_t start, std::uint32_t len) {
  // The position and length go to the view unchecked, and its Result passes back unchanged, so the
  // treatment of a range past the end is decided in the view alone.
  return self->page(start, len);
}

Result<Positions> mail_view_positions(const std::shared_ptr<MailView>& self, std::vector<std::int64_t> times) {
  return self->positions(times);
}

void mail_view_set_observer(const std::shared_ptr<MailView>& self, std::shared_ptr<abi::ViewObserver> observer) {
  // The adapter turns the interface's observer into the port that the view takes. The pointer is
  // moved into it, so this function keeps no reference of its own.
  self->set_observer(ports::view_observer_port(std::move(observer)));
}

ViewSpec mail_view_spec(const std::shared_ptr<MailView>& self) { return self->spec(); }

Result<ThreadIds> mail_view_thread_ids(const std::shared_ptr<MailView>& self) { return self->thread_ids(); }

}  // namespace velmorant::abi::bodies
