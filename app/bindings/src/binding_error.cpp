/*
 * Gives a binding error two texts: a sentence for people and the bare name of its case. Both
 * switches go by case_, so a new case needs an entry in each. failureText in callbacks.cpp uses
 * the name for a stale handle and the sentence for the rest.
 */
#include "velmorant/bindings/runtime/binding_error.hpp"

namespace velmorant::bindings {

std::string BindingError::description() const {
  switch (case_) {
    case Case::bufferOverflow:
      return "Reading the requested value would read past the end of the buffer";
    case Case::incompleteData:
      return "The buffer still has data after lifting its containing value";
    case Case::unexpectedOptionalTag:
      return "Unexpected optional tag; should be 0 or 1";
    case Case::unexpectedEnumCase:
      return "Raw enum value doesn't match any cases";
    case Case::unexpectedNullPointer:
      return "Raw pointer value was null";
    case Case::unexpectedCallStatusCode:
      return "The core returned a call status code this application does not know";
    case Case::unexpectedCallError:
      return "CALL_ERROR but no errorClass specified";
    case Case::unexpectedStaleHandle:
      return "The object in the handle map has been dropped already";
    case Case::corePanic:
      // The one text that isn't fixed here: it is whatever message the error carries.
      return message_;
    case Case::cancelled:
      return "The call was cancelled";
    case Case::negativeCount:
      return "A count in the buffer is negative";
  }
  // Reached when case_ matches no label. The switch has no default, so a compiler that warns about
  // unhandled enumerators can point out a forgotten one.
  return "Unknown binding error";
}

// The view refers to string literals, so it stays valid after the error object is gone.
std::string_view BindingError::caseName() const {
  switch (case_) {
    case Case::bufferOverflow: return "bufferOverflow";
    case Case::incompleteData: return "incompleteData";
    case Case::unexpectedOptionalTag: return "unexpectedOptionalTag";
    case Case::unexpectedEnumCase: return "unexpectedEnumCase";
    case Case::unexpectedNullPointer: return "unexpectedNullPointer";
    case Case::unexpectedCallStatusCode: return "unexpectedCallStatusCode";
    case Case::unexpectedCallError: return "unexpectedCallError";
    case Case::unexpectedStaleHandle: return "unexpectedStaleHandle";
    case Case::corePanic: return "corePanic";
    case Case::cancelled: return "cancelled";
    case Case::negativeCount: return "negativeCount";
  }
  return "unknown";
}

}  // namespace velmorant::bindings
