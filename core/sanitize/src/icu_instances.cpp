/*
 * Fetches ICU's shared normalisers and root locale into function-local statics, turning a failed
 * fetch into null.
 */
#include "icu_instances.hpp"

namespace velmorant::icu_instances {
namespace {

template <class Get>
const icu::Normalizer2* made(Get get) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = get(status);
  return U_SUCCESS(status) ? form : nullptr;
}

}  // namespace

const icu::Normalizer2* nfd() {
  // A failed fetch is kept as well: later calls return the same null and do not ask ICU again.
  static const icu::Normalizer2* const form = made(&icu::Normalizer2::getNFDInstance);
  return form;
}

const icu::Normalizer2* nfkc() {
  static const icu::Normalizer2* const form = made(&icu::Normalizer2::getNFKCInstance);
  return form;
}

const icu::Locale& root() {
  static const icu::Locale locale = icu::Locale::getRoot();
  return locale;
}

}  // namespace velmorant::icu_instances
