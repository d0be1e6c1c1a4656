/*
 * Gathers the sign-in settings of two providers, the model downloads and two test settings into
 * one SignInConfiguration. Reading starts from the caller's base values; scan walks the file for
 * line numbers and mistakes, and QSettings then supplies the values. A static table drives the
 * main loop: for each entry the environment, the file and the build are asked in that order, and
 * convert accepts or refuses the text. A refused value does not stop the reading but becomes a
 * sentence in the problems list. The quota follows that loop because it depends on the Gmail
 * address settled there.
 */
#include "velmorant/platform/sign_in_configuration.hpp"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <expected>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include "velmorant/platform/user_defaults.hpp"
#include "velmorant/text/ascii.hpp"
#include "velmorant/text/trim.hpp"

// The client ids the build was configured with; empty unless a packager gave them.
#ifndef VELMORANT_BUILT_GOOGLE_CLIENT_ID
#define VELMORANT_BUILT_GOOGLE_CLIENT_ID ""
#endif
#ifndef VELMORANT_BUILT_MICROSOFT_CLIENT_ID
#define VELMORANT_BUILT_MICROSOFT_CLIENT_ID ""
#endif
#ifndef VELMORANT_BUILT_GOOGLE_CLIENT_SECRET
#define VELMORANT_BUILT_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef VELMORANT_BUILT_MICROSOFT_TENANT
#define VELMORANT_BUILT_MICROSOFT_TENANT ""
#endif

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "sign-in.conf";
constexpr const char* kTestCaVariable = "VELMORANT_TEST_CA_FILE";
constexpr const char* kTestSendBoundVariable = "VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS";
// The Gmail requests' pacing, for a service that is not Google's (see the header).
constexpr const char* kQuotaKey = "quota_units_per_minute";

enum class Shape { clientId, secret, tenant, host, origin };

// One setting: where it is read from and what it becomes; `builtIn`: the build's value, for the
// settings a packager may give (`builtInName` names it in a problem).
struct Entry {
  const char* group;
  const char* key;
  const char* variable;
  Shape shape;
  // An entry sets either this or own, never both; in() picks the target by which one is there.
  std::string bindings::SignInSettings::*member = nullptr;
  std::string SignInConfiguration::*own = nullptr;  // a setting the core never sees
  std::string BuiltInClientIds::*builtIn = nullptr;
  const char* builtInName = nullptr;

  // Expects one of the two member pointers to be set: with both null, the second branch would
  // dereference a null member pointer.
  std::string& in(SignInConfiguration& out) const { return own ? out.*own : out.settings.*member; }
};

const std::vector<Entry>& entries() {
  using S = bindings::SignInSettings;
  using C = SignInConfiguration;
  using B = BuiltInClientIds;
  // Entries that leave out the last fields have null there and so no value from the build. The
  // order of the rows is also the order in which their problems are listed.
  static const std::vector<Entry> all{
      {"google", "client_id", "VELMORANT_GOOGLE_CLIENT_ID", Shape::clientId, &S::googleClientId, nullptr, &B::google,
       "The Google client id this build was made with"},
      {"google", "client_secret", "VELMORANT_GOOGLE_CLIENT_SECRET", Shape::secret, nullptr, &C::googleClientSecret,
       &B::googleSecret, "The Google client secret this build was made with"},
      {"google", "authorize_address", "VELMORANT_GOOGLE_AUTHORIZE_ADDRESS", Shape::host, &S::googleAuthorizeHost},
      {"google", "token_address", "VELMORANT_GOOGLE_TOKEN_ADDRESS", Shape::host, &S::googleTokenHost},
      {"google", "api_address", "VELMORANT_GOOGLE_API_ADDRESS", Shape::host, &S::gmailApiHost},
      {"microsoft", "client_id", "VELMORANT_MICROSOFT_CLIENT_ID", Shape::clientId, &S::microsoftClientId, nullptr,
       &B::microsoft, "The Microsoft client id this build was made with"},
      {"microsoft", "tenant", "VELMORANT_MICROSOFT_TENANT", Shape::tenant, &S::microsoftTenant, nullptr,
       &B::microsoftTenant, "The Microsoft tenant this build was made with"},
      {"microsoft", "login_address", "VELMORANT_MICROSOFT_LOGIN_ADDRESS", Shape::host, &S::microsoftAuthorityHost},
      {"microsoft", "graph_address", "VELMORANT_MICROSOFT_GRAPH_ADDRESS", Shape::origin, &S::graphResource},
  };
  return all;
}

// The [models] group: two downloads of four settings each.
constexpr const char* kModelsGroup = "models";
// Joined to a model name with an underscore, as in language_file or embedding_sha256. When several
// are missing, the first in this order is the one named in the problem.
constexpr const char* kModelKeys[] = {"file", "address", "size", "sha256"};
constexpr const char* kModelNames[] = {"language", "embedding"};

bool modelKey(const std::string& key) {
  for (const char* model : kModelNames) {
    for (const char* part : kModelKeys) {
      if (key == std::string(model) + "_" + part) return true;
    }
  }
  return false;
}

// These are the characters a URL carries without escaping. The ranges are spelled out so that the
// locale has no say.
bool clientIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A domain name of two labels or more (letters, digits, inner hyphens): a tenant the sign-in's
// addresses can carry as one path segment.
bool domainName(const std::string& text) {
  // The limits of 253 for the name and 63 for a label are those of DNS. A dot alone does not make
  // two labels: "contoso." fails below because its last label is empty.
  if (text.size() > 253 || text.find('.') == std::string::npos) return false;
  const QStringList labels = QString::fromStdString(text).split(QLatin1Char('.'));
  return std::all_of(labels.begin(), labels.end(), [](const QString& label) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return false;
    return std::all_of(label.begin(), label.end(), [](QChar c) {
      // The range test must come before the cast, which would cut U+0141 down to 0x41 and let it
      // pass as the letter A.
      return c.unicode() < 128 && (std::isalnum(static_cast<unsigned char>(c.unicode())) || c == QLatin1Char('-'));
    });
  });
}

// The value the setting takes, or why it cannot be used; the reason never repeats the value.
std::expected<std::string, std::string> convert(const Entry& entry, const std::string& text) {
  switch (entry.shape) {
    case Shape::clientId:
      // An empty text would pass this test; the caller filters empty values out before it gets
      // here.
      if (text.size() > 256 || !std::all_of(text.begin(), text.end(), clientIdChar))
        return std::unexpected("a client id holds only letters, digits and the characters - . _ ~");
      return text;
    case Shape::secret:
      if (text.size() > 256 || !std::all_of(text.begin(), text.end(), clientIdChar))
        return std::unexpected("a client secret holds only letters, digits and the characters - . _ ~");
      return text;
    case Shape::tenant: {
      const bool kind = text == "common" || text == "organizations" || text == "consumers";
      const bool directory = domainName(text);
      // A directory id has 36 characters with hyphens at 8, 13, 18 and 23, giving groups of 8, 4,
      // 4, 4 and 12 hexadecimal digits. The loop ends at the first character that does not fit.
      bool guid = text.size() == 36;
      for (std::size_t i = 0; guid && i < text.size(); ++i) {
        const char c = text[i];
        guid = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
      }
      if (!kind && !directory && !guid)
        return std::unexpected(
            "a tenant is common, organizations, consumers, a directory id (such as "
            "00000000-0000-0000-0000-000000000000) or a domain name (such as contoso.onmicrosoft.com)");
      return text;
    }
    case Shape::host:
    case Shape::origin: {
      const auto host = httpsHost(text);
      if (!host) return std::unexpected("only an https address without a path is accepted, such as https://127.0.0.1:8443");
      return entry.shape == Shape::origin ? "https://" + *host : *host;
    }
  }
  // Reached only if the shape is outside the enumerators.
  return std::unexpected("unknown setting");
}

std::string trimmed(std::string_view text) { return std::string(trim_spaces_tabs_and_returns(text)); }

// Qt's reader says only that a file is damaged; this pass finds the line, and where each
// setting of the two groups stands.
struct Scan {
  std::vector<std::string> problems;
  std::map<std::string, int> lines;  // "group/key" to its line
};

// Walks the file once and carries the current group from line to line. It records mistakes and
// positions but no values, so a mistake in one line does not keep the later ones from being
// checked.
Scan scan(const fs::path& file, std::istream& in) {
  Scan out;
  std::string group;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      const auto close = text.find(']');
      if (close == std::string::npos) {
        out.problems.push_back(fmt::format("{}, line {}: the group name has no closing \"]\".", file.string(), number));
        // With the group cleared, the settings under a broken header are passed over until the
        // next header, instead of being counted to the group before it.
        group.clear();
      } else {
        group = trimmed(text.substr(1, close - 1));
      }
      continue;
    }
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
      out.problems.push_back(fmt::format("{}, line {}: this line is neither a [group] nor a setting (name = value).",
                                         file.string(), number));
      continue;
    }
    if (group != "google" && group != "microsoft" && group != kModelsGroup) continue;  // other groups are other settings' business
    const std::string key = trimmed(text.substr(0, equals));
    // The quota key needs its own case because it is a number and has no row in the table of text
    // settings.
    const bool known = group == kModelsGroup                     ? modelKey(key)
                       : group == "google" && key == kQuotaKey ? true
                                                               : std::any_of(entries().begin(), entries().end(), [&](const Entry& e) {
                                                 return e.group == group && e.key == key;
                                               });
    if (!known) {
      out.problems.push_back(
          fmt::format("{}, line {}: \"{}\" is not a setting of [{}].", file.string(), number, key, group));
      continue;
    }
    // A setting that appears twice keeps the line of its first appearance.
    out.lines.emplace(group + "/" + key, number);
  }
  return out;
}

// One model's download from the [models] group: none when the file names none of its settings;
// a problem naming the file and line when it names some but they cannot all be used.
std::optional<bindings::ModelDownload> modelDownload(QSettings& ini, const Scan& found, const fs::path& file,
                                                     const std::string& model, std::vector<std::string>& problems) {
  // Holds only the settings with a non-blank value, so a blank one counts as not given.
  std::map<std::string, std::string> values;
  int firstLine = 0;
  for (const char* part : kModelKeys) {
    const std::string name = std::string(kModelsGroup) + "/" + model + "_" + part;
    const QVariant read = ini.value(QString::fromStdString(name));
    if (read.isValid() && !read.toString().trimmed().isEmpty()) values[part] = read.toString().trimmed().toStdString();
    if (const auto line = found.lines.find(name); line != found.lines.end() && (firstLine == 0 || line->second < firstLine))
      firstLine = line->second;
  }
  if (values.empty()) return std::nullopt;
  const std::string where = firstLine > 0 ? fmt::format("{}, line {}", file.string(), firstLine)
                                          : fmt::format("{}, [{}]", file.string(), kModelsGroup);
  // Records the problem and returns the empty result in one step, so each "return refuse(...)"
  // also ends the function.
  auto refuse = [&](const std::string& why) {
    problems.push_back(fmt::format("{}: the {} model download is not used: {}.", where, model, why));
    return std::nullopt;
  };
  // All four settings are needed together: a size or digest missing from the file leaves the
  // download unused.
  for (const char* part : kModelKeys) {
    if (!values.contains(part)) return refuse(fmt::format("it needs {}_{} too", model, part));
  }
  bindings::ModelDownload out;
  out.fileName = values["file"];
  // The name must be a single path component. A slash, "." or ".." could point away from the
  // folder it is placed in.
  if (out.fileName.find('/') != std::string::npos || out.fileName == "." || out.fileName == "..")
    return refuse("the file is named without a folder");
  const QUrl url(QString::fromStdString(values["address"]), QUrl::StrictMode);
  // Unlike httpsHost, this accepts a path and a query, since the address names a file. User names
  // and passwords are still refused.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
    return refuse("only an https address is accepted");
  out.url = values["address"];
  const std::string& size = values["size"];
  // The digit test comes before std::stoull, which would throw on text without a number and accept
  // a sign. Nineteen digits are at most 9,999,999,999,999,999,999, which fits in 64 bits; twenty
  // might not and would throw.
  if (size.empty() || size.size() > 19 || !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoull(size) == 0)
    return refuse("the size is a whole number of bytes");
  out.size = std::stoull(size);
  // Lowered first, so a digest in capitals is accepted and stored in one form. 64 hexadecimal
  // digits are the 32 bytes of a SHA-256.
  std::string digest = ascii_lower(values["sha256"]);
  if (digest.size() != 64 ||
      !std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return refuse("the SHA-256 digest is 64 hexadecimal characters");
  out.sha256 = std::move(digest);
  return out;
}

// [google] quota_units_per_minute: a whole number from 1, used only where the Gmail addresses are
// moved away from Google's, whose own quota the requests are otherwise paced by.
void readQuota(QSettings& ini, const Scan& found, const fs::path& file, SignInConfiguration& out) {
  const std::string name = std::string("google/") + kQuotaKey;
  const QVariant read = ini.value(QString::fromStdString(name));
  if (!read.isValid() || read.toString().trimmed().isEmpty()) return;
  const auto line = found.lines.find(name);
  const std::string where = line == found.lines.end() ? fmt::format("{}, [google] {}", file.string(), kQuotaKey)
                                                      : fmt::format("{}, line {}: {}", file.string(), line->second, kQuotaKey);
  bool whole = false;
  const qulonglong units = read.toString().trimmed().toULongLong(&whole);
  // The upper limit is that of the 32-bit field the number is stored in, so the cast at the end
  // loses nothing.
  if (!whole || units == 0 || units > UINT32_MAX) {
    out.problems.push_back(where + " is not used: it is a whole number of quota units a minute, from 1.");
    return;
  }
  // The final host is compared, not whether api_address was given: naming the standard address in
  // the file does not count as moving it.
  if (out.settings.gmailApiHost == bindings::defaultSignInSettings().gmailApiHost) {
    out.problems.push_back(where +
                           " is not used: Google's own quota paces requests to Google; it is only for a service "
                           "whose addresses this file moves (api_address).");
    return;
  }
  out.settings.googleQuotaUnitsPerMinute = static_cast<std::uint32_t>(units);
}

}  // namespace

BuiltInClientIds BuiltInClientIds::ofThisBuild() {
  // Matched to the fields by position. All four are strings, so a swapped pair would still
  // compile.
  return {VELMORANT_BUILT_GOOGLE_CLIENT_ID, VELMORANT_BUILT_MICROSOFT_CLIENT_ID, VELMORANT_BUILT_GOOGLE_CLIENT_SECRET,
          VELMORANT_BUILT_MICROSOFT_TENANT};
}

std::optional<std::string> httpsHost(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return std::nullopt;
  if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
  std::string host = url.host(QUrl::FullyEncoded).toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  // The port is -1 when the address names none. One that is written out stays, even 443, so such a
  // host differs from the same name without a port.
  if (url.port() != -1) host += ":" + std::to_string(url.port());
  return host;
}

// Looks only at the addresses of the provider asked about, so moving Google's hosts does not mark
// Microsoft's as overridden. The client id, secret and tenant play no part.
bool addressesOverridden(const bindings::SignInSettings& settings, bindings::ProviderKind kind) {
  const auto standard = bindings::defaultSignInSettings();
  switch (kind) {
    case bindings::ProviderKind::gmail:
      return settings.googleAuthorizeHost != standard.googleAuthorizeHost ||
             settings.googleTokenHost != standard.googleTokenHost || settings.gmailApiHost != standard.gmailApiHost;
    case bindings::ProviderKind::graph:
      return settings.microsoftAuthorityHost != standard.microsoftAuthorityHost ||
             settings.graphResource != standard.graphResource;
    case bindings::ProviderKind::fake: return false;
  }
  return false;
}

// The client id alone decides; a missing secret or tenant does not make the answer false.
bool signInIsSetUp(const bindings::SignInSettings& settings, bindings::ProviderKind kind) {
  switch (kind) {
    case bindings::ProviderKind::gmail: return !settings.googleClientId.empty();
    case bindings::ProviderKind::graph: return !settings.microsoftClientId.empty();
    case bindings::ProviderKind::fake: return true;
  }
  return false;
}

// The file sits in the same folder as the user defaults of this identity, so each identity's
// folder decides which file is read.
fs::path SignInConfiguration::standardPath(const AppIdentity& identity, const Environment& environment) {
  return UserDefaults::standardPath(identity, environment).parent_path() / kFileName;
}

SignInConfiguration SignInConfiguration::read(bindings::SignInSettings base, const Environment& environment,
                                              const fs::path& file, const BuiltInClientIds& builtIn) {
  SignInConfiguration out;
  out.settings = std::move(base);

  // The file, when there is one: where each setting stands, then Qt's reader for the values.
  Scan found;
  // Stays empty when the file is absent or cannot be opened; the environment and the build are
  // then the only sources left.
  std::optional<QSettings> ini;
  std::error_code error;
  if (fs::exists(file, error)) {
    std::ifstream in(file);
    // Tested before the stream, because opening a directory for reading can succeed on Linux.
    if (!fs::is_regular_file(file, error)) {
      out.problems.push_back(fmt::format("{} could not be read: it is not a file.", file.string()));
    } else if (!in) {
      out.problems.push_back(fmt::format("{} could not be read: {}.", file.string(), std::strerror(errno)));
    } else {
      found = scan(file, in);
      out.problems = found.problems;
      // The Desktop client's secret is not confidential for an installed program, yet the file
      // is the user's own: say so when others may read it.
      const auto permissions = fs::status(file, error).permissions();
      // This goes to the warnings, not the problems, and the file is still used. If the
      // permissions cannot be read, nothing is said.
      if (!error && (permissions & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none)
        out.warnings.push_back(fmt::format("{} can be read by other users of this computer; \"chmod 600 {}\" keeps "
                                           "it to you.", file.string(), file.string()));
      // The format is given explicitly, so the file is parsed as INI whatever its name ends in.
      ini.emplace(QString::fromStdString(file.string()), QSettings::IniFormat);
      // A format error is mentioned only when scan found nothing, since its messages already name
      // the exact line.
      if (ini->status() == QSettings::AccessError) {
        out.problems.push_back(fmt::format("{} could not be read.", file.string()));
      } else if (ini->status() == QSettings::FormatError && found.problems.empty()) {
        out.problems.push_back(fmt::format("{} is damaged; Qt's settings reader refused it.", file.string()));
      }
    }
  }

  // Each setting from the first source that gives a usable value; one that cannot be used is
  // reported and the next source is asked.
  for (const auto& entry : entries()) {
    struct Candidate {
      std::string value;
      std::string where;  // names the source in a problem
    };
    // Filled from the strongest source to the weakest, as the loop below takes the first usable
    // one.
    std::vector<Candidate> candidates;
    // A variable that is set but empty counts as not set, so it cannot blank out a value from the
    // file.
    if (const auto it = environment.find(entry.variable); it != environment.end() && !it->second.empty())
      candidates.push_back({it->second, entry.variable});
    if (ini) {
      const std::string name = std::string(entry.group) + "/" + entry.key;
      const QVariant read = ini->value(QString::fromStdString(name));
      const auto line = found.lines.find(name);
      const std::string where = line == found.lines.end()
                                    ? fmt::format("{}, [{}] {}", file.string(), entry.group, entry.key)
                                    : fmt::format("{}, line {}: {}", file.string(), line->second, entry.key);
      // QSettings splits an unquoted value at its commas and returns a list. It is refused with
      // advice on quoting, and the build's value can still step in.
      if (read.typeId() == QMetaType::QStringList) {
        out.problems.push_back(where + " is not used: a value with a comma must be put in double quotes.");
      } else if (read.isValid() && !read.toString().trimmed().isEmpty()) {
        candidates.push_back({read.toString().trimmed().toStdString(), where});
      }
    }
    if (entry.builtIn && !(builtIn.*entry.builtIn).empty())
      candidates.push_back({builtIn.*entry.builtIn, entry.builtInName});
    // Stops at the first value that converts, so weaker sources are not checked and raise no
    // problems. If none converts, the value from base stays in place.
    for (const auto& candidate : candidates) {
      auto converted = convert(entry, candidate.value);
      if (!converted) {
        out.problems.push_back(fmt::format("{} is not used: {}.", candidate.where, converted.error()));
        continue;
      }
      entry.in(out) = std::move(*converted);
      break;
    }
  }
  if (const auto it = environment.find(kTestCaVariable); it != environment.end() && !it->second.empty()) {
    const fs::path ca(it->second);
    std::error_code failed;
    // A relative path is refused even if the file exists, since its meaning would change with the
    // working directory.
    if (!ca.is_absolute() || !fs::is_regular_file(ca, failed))
      out.problems.push_back(fmt::format("{} is not used: it must name a certificate file by its full path.",
                                         kTestCaVariable));
    else
      out.settings.overrideCaFile = ca.string();
  }
  if (const auto it = environment.find(kTestSendBoundVariable); it != environment.end() && !it->second.empty()) {
    bool whole = false;
    const qulonglong seconds = QString::fromStdString(it->second).toULongLong(&whole);
    // The bound is checked before the multiplication: 86,400 seconds are 86,400,000 ms, well
    // inside 32 bits.
    if (!whole || seconds == 0 || seconds > 86'400)
      out.problems.push_back(
          fmt::format("{} is not used: it is a whole number of seconds from 1 to 86400.", kTestSendBoundVariable));
    else
      out.settings.testUnconfirmedSendBoundMs = static_cast<std::uint32_t>(seconds * 1000);
  }
  if (ini) readQuota(*ini, found, file, out);
  if (ini) {
    // Each model stands alone: a refused language download leaves the embedding one usable.
    out.models.language = modelDownload(*ini, found, file, kModelNames[0], out.problems);
    out.models.embedding = modelDownload(*ini, found, file, kModelNames[1], out.problems);
  }
  return out;
}

}  // namespace velmorant::platform
