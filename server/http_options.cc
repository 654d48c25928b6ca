/*
 * Turns the arguments and the environment into one checked HttpOptions, or into a sentence that
 * says what is wrong. parseHttpOptions reads the arguments in one pass, putting server settings
 * straight into the result and sign-in settings into optionals of their own. It then checks the
 * server settings against each other, fills sign-in gaps from the environment and checks the
 * sign-in settings last. That order lets a command-line value win over a variable. File names are
 * only stored, not opened.
 */
#include "server/http_options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstring>

#include "server/web_fetch.h"

namespace orvane::server {
namespace {

// Takes only decimal digits that fill the whole text: std::from_chars skips no blanks and takes no
// plus sign, and a stop before the end, as at the "k" of "10k", gives nothing. So does a value
// that does not fit 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// HOST:PORT, [IPV6]:PORT.
Result<std::pair<std::string, std::uint16_t>, std::string> hostAndPort(std::string_view text) {
  auto bad = [&](std::string why) {
    return fail("--http " + std::string(text) + ": " + std::move(why));
  };
  // The last colon divides host from port, so the colons inside "[::1]:8080" stay with the host. A
  // bare "::1" becomes host ":" and port 1, and then fails as an IPv4 address.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad("give HOST:PORT, as 127.0.0.1:8080");
  std::string_view host = text.substr(0, colon);
  auto port = number(text.substr(colon + 1));
  // The range is checked on the 64-bit value, before the cast at the end: cast unchecked, 65536
  // would become port 0, which asks for any free port.
  if (!port || *port > 65535) return bad("the port must be a number from 0 to 65535");
  if (host.starts_with('[') && host.ends_with(']')) {
    // The brackets belong to the command line only; everything that reads options.host later
    // expects the bare address.
    host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(std::string(host), error);
    if (error) return bad("not an IPv6 address in brackets");
  } else if (host != "localhost") {
    // Only dotted IPv4 passes here: an IPv6 address without brackets, a DNS name and an empty
    // host, as in ":8080", are all turned down, and no name is looked up.
    boost::system::error_code error;
    boost::asio::ip::make_address_v4(std::string(host), error);
    if (error) return bad("the host must be an IP address ([...] for IPv6) or localhost");
  }
  return std::pair{std::string(host), static_cast<std::uint16_t>(*port)};
}

bool validOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

}  // namespace

// Looks at every argument whatever its place, so a "--http" that stands as the value of another
// option counts too.
bool asksForHttp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--http" || argument.starts_with("--http=")) return true;
  }
  return false;
}

// Expects the bare form: "[::1]" with its brackets does not parse and gives false, as does any
// name but "localhost".
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(host), error);
  return !error && address.is_loopback();
}

// Stops at the first fault. When an option is repeated the last value wins, except for
// --allow-subject and --allow-origin, which add up.
Result<HttpOptions, std::string> parseHttpOptions(const std::vector<std::string_view>& args,
                                                  const EnvironmentLookup& environment) {
  HttpOptions options;
  bool sawHttp = false;
  // The sign-in settings as given on the command line; the environment
  // fills in the rest below.
  std::optional<std::string> issuer;
  std::optional<std::string> resource;
  std::optional<std::string> subjectClaim;
  std::optional<std::string> introspectionClient;
  std::optional<std::string> introspectionSecretFile;
  std::optional<std::string> rolesFile;
  std::optional<std::string> roleClaim;
  // Empty stands for "not given": a single subject on the command line leaves
  // ORVANE_ALLOW_SUBJECTS unread.
  std::vector<std::string> allowedSubjects;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view argument = args[i];
    std::string_view name = argument;
    std::optional<std::string_view> inlineValue;
    if (argument.starts_with("--")) {
      if (std::size_t equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        inlineValue = argument.substr(equals + 1);
      }
    }
    // Without an inline value this takes the next argument and moves the loop's index past it, so
    // a branch may call it only once. The next argument is taken even if it looks like an option:
    // "--keys --quiet" names a file "--quiet".
    auto value = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    auto needs = [&](std::string what) {
      return fail(std::string(name) + " needs " + std::move(what));
    };
    // Gives false, with the target untouched, when a switch came with a value, as in "--quiet=1".
    auto flag = [&](bool& target) -> bool {
      if (inlineValue) return false;
      target = true;
      return true;
    };
    if (name == "--http") {
      auto text = value();
      if (!text) return needs("HOST:PORT");
      auto parsed = hostAndPort(*text);
      if (!parsed.ok()) return fail(std::move(parsed).error());
      options.host = parsed->first;
      options.port = parsed->second;
      sawHttp = true;
    } else if (name == "--tls-cert" || name == "--tls-key" || name == "--keys") {
      auto text = value();
      // "--keys=" has a value, but an empty one, and counts as missing.
      if (!text || text->empty()) return needs("a file");
      std::string file(*text);
      if (name == "--tls-cert") options.tlsCertificate = file;
      if (name == "--tls-key") options.tlsKey = file;
      if (name == "--keys") options.keysFile = file;
    } else if (name == "--oauth-issuer" || name == "--resource") {
      auto text = value();
      if (!text || text->empty()) return needs("a URL");
      (name == "--resource" ? resource : issuer) = std::string(*text);
    } else if (name == "--allow-subject") {
      auto text = value();
      if (!text || text->empty()) return needs("a subject, as the tokens name the person");
      allowedSubjects.emplace_back(*text);
    } else if (name == "--subject-claim" || name == "--role-claim") {
      auto text = value();
      if (!text || text->empty()) return needs("a claim name");
      (name == "--role-claim" ? roleClaim : subjectClaim) = std::string(*text);
    } else if (name == "--roles") {
      auto text = value();
      if (!text || text->empty()) return needs("a file");
      rolesFile = std::string(*text);
    } else if (name == "--introspection-client") {
      auto text = value();
      if (!text || text->empty()) return needs("a client id");
      introspectionClient = std::string(*text);
    } else if (name == "--introspection-secret-file") {
      auto text = value();
      if (!text || text->empty()) return needs("a file");
      introspectionSecretFile = std::string(*text);
    } else if (name == "--allow-origin") {
      auto text = value();
      if (!text || !validOrigin(*text)) {
        return needs("an origin: http:// or https://, a host and an optional port, no path");
      }
      options.allowedOrigins.emplace_back(*text);
    } else if (name == "--workers" || name == "--max-body" || name == "--max-connections" ||
               name == "--read-timeout" || name == "--grace") {
      auto text = value();
      const bool zeroAllowed = name == "--grace";
      // Missing or malformed text also becomes 0 here; isNumber below tells it from a real 0,
      // which --grace accepts.
      const std::uint64_t parsed = text ? number(*text).value_or(0) : 0;
      const bool isNumber = text && number(*text).has_value();
      if (!isNumber || (parsed == 0 && !zeroAllowed) || parsed > (1ULL << 40)) {
        return needs(zeroAllowed ? "a whole number" : "a whole number above 0");
      }
      if (name == "--workers") {
        if (parsed > 1024) return needs("at most 1024");
        options.workers = static_cast<unsigned>(parsed);
      }
      if (name == "--max-body") options.maxBody = parsed;
      if (name == "--max-connections") options.maxConnections = parsed;
      if (name == "--read-timeout") options.readTimeout = std::chrono::seconds(parsed);
      if (name == "--grace") options.grace = std::chrono::seconds(parsed);
    } else if (name == "--behind-proxy") {
      if (!flag(options.behindProxy)) return fail(std::string("--behind-proxy takes no value"));
    } else if (name == "--no-auth") {
      if (!flag(options.noAuth)) return fail(std::string("--no-auth takes no value"));
    } else if (name == "--quiet") {
      if (!flag(options.quiet)) return fail(std::string("--quiet takes no value"));
    } else {
      // Arguments without leading dashes end up here as well, since there are no positional ones.
      return fail("unknown option " + std::string(argument) + " (see orvane-mcp --help)");
    }
  }
  if (!sawHttp) return fail(std::string("--http HOST:PORT is needed"));
  if (options.tlsCertificate.has_value() != options.tlsKey.has_value()) {
    return fail(std::string("--tls-cert and --tls-key go together"));
  }
  // The checks on combinations wait until the loop is done, so the order of the options makes no
  // difference.
  const bool loopback = isLoopbackHost(options.host);
  const bool tls = options.tlsCertificate.has_value();
  if (!loopback && !tls && !options.behindProxy) {
    return fail("refusing to serve plain HTTP on " + options.host +
                ", which is not a loopback address: give --tls-cert and --tls-key, or "
                "--behind-proxy when a proxy in front terminates TLS");
  }
  // Neither TLS nor a proxy lifts this rule.
  if (options.noAuth && !loopback) {
    return fail("--no-auth is only allowed on a loopback address (127.0.0.1, [::1], localhost)");
  }
  // Leaves the target alone when the command line set it or when there is no lookup: calling an
  // empty std::function would throw. A variable set to an empty text counts as unset.
  auto fromEnvironment = [&](std::optional<std::string>& target, const char* variable) {
    if (target || !environment) return;
    auto text = environment(variable);
    if (text && !text->empty()) target = std::move(text);
  };
  fromEnvironment(issuer, "ORVANE_OAUTH_ISSUER");
  fromEnvironment(resource, "ORVANE_RESOURCE");
  fromEnvironment(subjectClaim, "ORVANE_SUBJECT_CLAIM");
  fromEnvironment(rolesFile, "ORVANE_ROLES");
  fromEnvironment(roleClaim, "ORVANE_ROLE_CLAIM");
  fromEnvironment(introspectionClient, "ORVANE_INTROSPECTION_CLIENT");
  fromEnvironment(introspectionSecretFile, "ORVANE_INTROSPECTION_SECRET_FILE");
  if (allowedSubjects.empty() && environment) {
    std::string list = environment("ORVANE_ALLOW_SUBJECTS").value_or("");
    std::size_t start = 0;
    // Runs of blanks give no empty subjects. For "u1  u2": 0 to 2 gives "u1"; at 3 the next blank
    // is at 3 too, so nothing is added; 4 to 6 gives "u2"; start is then 7 and the loop ends.
    while (start < list.size()) {
      std::size_t end = list.find_first_of(" \t\n", start);
      if (end == std::string::npos) end = list.size();
      if (end > start) allowedSubjects.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  // A single sign-in setting, even one from the environment, calls for the complete set, so a lone
  // --roles fails below instead of going unnoticed.
  const bool signIn = issuer || resource || !allowedSubjects.empty() || subjectClaim ||
                      introspectionClient || introspectionSecretFile || rolesFile || roleClaim;
  if (!signIn) return options;
  if (!issuer || !resource) {
    return fail(std::string("sign-in needs both --oauth-issuer URL and --resource URL"));
  }
  // Stands after the environment is read, so --no-auth also clashes with sign-in variables that
  // are merely set.
  if (options.noAuth) return fail(std::string("--no-auth and sign-in exclude each other"));
  if (auto checked = checkServiceUrl(*issuer, "--oauth-issuer"); !checked.ok()) {
    return fail(std::move(checked).error());
  }
  if (auto checked = checkServiceUrl(*resource, "--resource"); !checked.ok()) {
    return fail(std::move(checked).error());
  }
  if (resource->find('?') != std::string::npos) {
    return fail("--resource \"" + *resource + "\" must not have a query");
  }
  // Each way of admitting people counts once, however many subjects there are: two subjects alone
  // make 1, while --roles together with ORVANE_ROLE_CLAIM makes 2 and is refused.
  const int ways = (allowedSubjects.empty() ? 0 : 1) + (rolesFile ? 1 : 0) + (roleClaim ? 1 : 0);
  if (ways == 0) {
    return fail(std::string(
        "sign-in needs --allow-subject SUBJECT for each person who may use this library, or, "
        "on a PostgreSQL library shared by several people, --roles FILE or --role-claim NAME"));
  }
  if (ways > 1) {
    return fail(std::string("give only one of --allow-subject, --roles and --role-claim"));
  }
  if (introspectionClient.has_value() != introspectionSecretFile.has_value()) {
    return fail(std::string("--introspection-client and --introspection-secret-file go together"));
  }
  OAuthOptions oauth;
  oauth.issuer = std::move(*issuer);
  oauth.resource = std::move(*resource);
  oauth.allowedSubjects = std::move(allowedSubjects);
  // Set only when given, as a plain assignment would replace the default "sub"; the optional
  // fields below can take over "nothing" as it is.
  if (subjectClaim) oauth.subjectClaim = std::move(*subjectClaim);
  oauth.rolesFile = std::move(rolesFile);
  oauth.roleClaim = std::move(roleClaim);
  oauth.introspectionClient = std::move(introspectionClient);
  oauth.introspectionSecretFile = std::move(introspectionSecretFile);
  options.oauth = std::move(oauth);
  return options;
}

}  // namespace orvane::server
