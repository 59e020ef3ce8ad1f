/*
 * Gives request handlers typed access to their text parameters and keeps the map from path to
 * handler. The registry is created on first use and registered as a printer module, so later
 * callers share the same one.
 */
#include "host/api_endpoints.h"

#include "host/printer.h"

#include <cstdio>

int WebRequest::get_int(const std::string& name, int default_value)
{
    std::string& text = parameters[name];
    // Parsing stops at the first character that does not fit, so "3.9" gives 3.
    return text.empty() ? default_value : std::stoi(text);
}

double WebRequest::get_float(const std::string& name, double default_value)
{
    std::string& text = parameters[name];
    return text.empty() ? default_value : static_cast<double>(std::stof(text));
}

std::string WebRequest::get_str(const std::string& name)
{
    return parameters[name];
}

std::string WebRequest::get_str(const std::string& name, const std::string& default_value)
{
    const std::string& text = parameters[name];
    return text.empty() ? default_value : text;
}

std::vector<std::string> WebRequest::build_response() const
{
    if (id == -1)
        return {"-1"};
    char number[16];
    std::snprintf(number, sizeof number, "%d", id);
    return {number, response_};
}

void ApiEndpointRegistry::add_endpoint(const std::string& path, Handler handler)
{
    // A second handler for the same path replaces the first.
    endpoints_[path] = std::move(handler);
}

const ApiEndpointRegistry::Handler* ApiEndpointRegistry::find_endpoint(const std::string& path) const
{
    auto found = endpoints_.find(path);
    // An entry holding an empty function counts as not registered, so a caller can invoke what a
    // non-null result points to.
    return found == endpoints_.end() || !found->second ? nullptr : &found->second;
}

ApiEndpointRegistry& api_endpoint_registry(Printer& printer)
{
    ApiEndpointRegistry* registry = printer.lookup_module<ApiEndpointRegistry>("api_endpoints");
    if (registry == nullptr) {
        registry = printer.make<ApiEndpointRegistry>();
        printer.register_module("api_endpoints", registry);
    }
    return *registry;
}
