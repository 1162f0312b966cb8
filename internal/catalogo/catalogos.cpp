// The built-in catalogues of AI APIs and AI web sites, and the classification against them.
//
// Entries are a service's own domain (which covers its API and chat hosts), except where the
// service lives under a larger company's domain: there only the service's host is listed, so
// that the company's other sites stay unclassified.
#include "catalogo/catalogo.h"

#include "comun/comun.h"

#include <array>
#include <unordered_set>

namespace qvl::catalogo {

namespace {

constexpr std::array<std::string_view, 35> kAPI = {
    "api.anthropic.com",
    "api.openai.com",
    "api.x.ai",
    "api.groq.com",
    "api.deepseek.com",
    "api.mistral.ai",
    "api.cohere.com",
    "api.cohere.ai",
    "api.perplexity.ai",
    "api.together.xyz",
    "api.fireworks.ai",
    "openrouter.ai",
    "generativelanguage.googleapis.com",
    "aiplatform.googleapis.com",
    "api.minimax.io",
    "api.moonshot.ai",
    "dashscope.aliyuncs.com",
    "ark.cn-beijing.volces.com",
    "models.inference.ai.azure.com",
    "services.ai.azure.com",
    "api.githubcopilot.com",
    "copilot-proxy.githubusercontent.com",
    "api.individual.githubcopilot.com",
    "api.business.githubcopilot.com",
    "proxy.individual.githubcopilot.com",
    "codeium.com",
    "server.codeium.com",
    "api.tabnine.com",
    "api2.cursor.sh",
    "api3.cursor.sh",
    "api4.cursor.sh",
    "repo42.cursor.sh",
    "api.elevenlabs.io",
    "api.replicate.com",
    "api-inference.huggingface.co",
};

constexpr std::array<std::string_view, 90> kWeb = {
    "chatgpt.com",
    "chat.openai.com",
    "openai.com",
    "claude.ai",
    "anthropic.com",
    "gemini.google.com",
    "aistudio.google.com",
    "notebooklm.google.com",
    "copilot.microsoft.com",
    "copilot.com",
    "copilot.cloud.microsoft",
    "perplexity.ai",
    "deepseek.com",
    "mistral.ai",
    "grok.com",
    "x.ai",
    "meta.ai",
    "qwen.ai",
    "qianwen.aliyun.com",
    "tongyi.aliyun.com",
    "kimi.com",
    "moonshot.cn",
    "doubao.com",
    "yiyan.baidu.com",
    "chatglm.cn",
    "z.ai",
    "hailuoai.com",
    "minimax.io",
    "poe.com",
    "you.com",
    "pi.ai",
    "character.ai",
    "janitorai.com",
    "duck.ai",
    "huggingface.co",
    "lmarena.ai",
    "openrouter.ai",
    "groq.com",
    "together.ai",
    "fireworks.ai",
    "cohere.com",
    "reka.ai",
    "t3.chat",
    "typingmind.com",
    "chathub.gg",
    "chatbot.app",
    "monica.im",
    "sider.ai",
    "getmerlin.in",
    "hix.ai",
    "felo.ai",
    "genspark.ai",
    "manus.im",
    "komo.ai",
    "jasper.ai",
    "copy.ai",
    "writesonic.com",
    "rytr.me",
    "simplified.com",
    "jenni.ai",
    "writer.com",
    "quillbot.com",
    "grammarly.com",
    "deepl.com",
    "notion.so",
    "phind.com",
    "blackbox.ai",
    "codeium.com",
    "windsurf.com",
    "cursor.com",
    "v0.dev",
    "v0.app",
    "bolt.new",
    "lovable.dev",
    "replit.com",
    "tabnine.com",
    "otter.ai",
    "fireflies.ai",
    "elevenlabs.io",
    "heygen.com",
    "synthesia.io",
    "runwayml.com",
    "midjourney.com",
    "leonardo.ai",
    "ideogram.ai",
    "suno.com",
    "udio.com",
    "pika.art",
    "lumalabs.ai",
    "firefly.adobe.com",
};

using Conjunto = std::unordered_set<std::string_view>;

// Every lookup goes through a hash set instead of trying 125 patterns in turn: a catalogue
// entry is plain, lower case and without path, so matching it means that the name, or a tail
// of it that starts after a ".", equals the entry.
template <size_t N>
Conjunto conjunto(const std::array<std::string_view, N>& lista) {
  return Conjunto(lista.begin(), lista.end());
}

bool algunaCola(std::string_view nombre, const Conjunto& c) {
  if (c.count(nombre)) return true;
  for (size_t i = 0; i < nombre.size(); ++i)
    if (nombre[i] == '.' && c.count(nombre.substr(i + 1))) return true;
  return false;
}

// The name as plain patterns are compared: lower case, trailing dots and one "www." removed.
std::string normalizar(std::string_view dominio) {
  while (!dominio.empty() && dominio.back() == '.') dominio.remove_suffix(1);
  return sinWww(dominio);
}

}  // namespace

std::string_view Clasificar(std::string_view dominio) {
  static const Conjunto api = conjunto(kAPI);
  static const Conjunto web = conjunto(kWeb);
  const std::string nombre = normalizar(dominio);
  if (algunaCola(nombre, api)) return kClaseAPI;
  if (algunaCola(nombre, web)) return kClaseWeb;
  return {};
}

std::span<const std::string_view> CatalogoAPI() { return kAPI; }
std::span<const std::string_view> CatalogoWeb() { return kWeb; }

}  // namespace qvl::catalogo
