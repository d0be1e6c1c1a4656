// A module of this program built for another version of every module interface: each entry point
// answers only a version no program asks for. Tests load it where a real module is looked for.
namespace {
int object = 0;
void* onlyForAnotherVersion(int interfaceVersion) { return interfaceVersion == 1000 ? &object : nullptr; }
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* velmorant_mail_engine(int version) { return onlyForAnotherVersion(version); }
__attribute__((visibility("default"))) void* velmorant_keyring(int version) { return onlyForAnotherVersion(version); }
__attribute__((visibility("default"))) void* velmorant_pdf(int version) { return onlyForAnotherVersion(version); }
}
