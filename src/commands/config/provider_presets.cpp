/*
 * Holds a fixed table of provider presets and hands it out by reference. The table is built once,
 * on the first request, by a function that writes each row in the field order of the preset
 * struct; two small helpers fill in the documentation link and the model entries. The vector keeps
 * the order of the rows, so moving a row here moves it for every reader of the table.
 */
#include "commands/config/provider_presets.h"

#include "commands/config/doc_sites.h"

namespace ravlin::config {
namespace {

// Both views are turned into strings before they are joined, and each path begins with its own
// slash.
std::string doc(std::string_view path) { return std::string(docs::base) + std::string(path); }

// Takes plain values where the struct has optional ones, so a row cannot leave out a description
// or a token limit by accident.
SuggestedModel model(std::string id, std::string name, std::string description, std::uint32_t context_window,
                     std::uint32_t max_tokens, bool recommended) {
    return {std::move(id), std::move(name), std::move(description), context_window, max_tokens, recommended};
}

// The rows are positional: id, name and icon are all strings, so swapping two of them, or
// reordering the struct, still compiles and puts texts in the wrong place. Each row recommends
// exactly one model, its first. A row without a documentation page passes nullopt, and the local
// provider is the one that needs no key.
std::vector<ProviderPreset> build() {
    // The base addresses are the providers' own public endpoints; Ollama runs
    // on the user's machine.
    return {
        {"anthropic",
         "Anthropic Claude",
         "🟣",
         "https://api.anthropic.com",
         "anthropic-messages",
         {model("claude-opus-4-5-20251101", "Claude Opus 4.5", "最强大版本，适合复杂任务", 200000, 8192, true),
          model("claude-sonnet-4-5-20250929", "Claude Sonnet 4.5", "平衡版本，性价比高", 200000, 8192, false)},
         true,
         doc("/providers/anthropic")},
        {"openai",
         "OpenAI",
         "🟢",
         "https://api.openai.com/v1",
         "openai-completions",
         {model("gpt-4o", "GPT-4o", "最新多模态模型", 128000, 4096, true),
          model("gpt-4o-mini", "GPT-4o Mini", "快速经济版", 128000, 4096, false)},
         true,
         doc("/providers/openai")},
        {"moonshot",
         "Moonshot",
         "🌙",
         "https://api.moonshot.cn/v1",
         "openai-completions",
         {model("kimi-k2.5", "Kimi K2.5", "最新旗舰模型", 200000, 8192, true),
          model("moonshot-v1-128k", "Moonshot 128K", "超长上下文", 128000, 8192, false)},
         true,
         doc("/providers/moonshot")},
        {"qwen",
         "Qwen (通义千问)",
         "🔮",
         "https://dashscope.aliyuncs.com/compatible-mode/v1",
         "openai-completions",
         {model("qwen-max", "Qwen Max", "最强大版本", 128000, 8192, true),
          model("qwen-plus", "Qwen Plus", "平衡版本", 128000, 8192, false)},
         true,
         doc("/providers/qwen")},
        {"deepseek",
         "DeepSeek",
         "🔵",
         "https://api.deepseek.com",
         "openai-completions",
         {model("deepseek-chat", "DeepSeek V3", "最新对话模型", 128000, 8192, true),
          model("deepseek-reasoner", "DeepSeek R1", "推理增强模型", 128000, 8192, false)},
         true,
         std::nullopt},
        {"glm",
         "GLM (智谱)",
         "🔷",
         "https://open.bigmodel.cn/api/paas/v4",
         "openai-completions",
         {model("glm-4", "GLM-4", "最新旗舰模型", 128000, 8192, true)},
         true,
         doc("/providers/glm")},
        {"minimax",
         "MiniMax",
         "🟡",
         "https://api.minimax.io/anthropic",
         "anthropic-messages",
         {model("minimax-m2.1", "MiniMax M2.1", "最新模型", 200000, 8192, true)},
         true,
         doc("/providers/minimax")},
        {"venice",
         "Venice AI",
         "🏛️",
         "https://api.venice.ai/api/v1",
         "openai-completions",
         {model("llama-3.3-70b", "Llama 3.3 70B", "隐私优先推理", 128000, 8192, true)},
         true,
         doc("/providers/venice")},
        {"openrouter",
         "OpenRouter",
         "🔄",
         "https://openrouter.ai/api/v1",
         "openai-completions",
         {model("anthropic/claude-opus-4-5", "Claude Opus 4.5", "通过 OpenRouter 访问", 200000, 8192, true)},
         true,
         doc("/providers/openrouter")},
        {"ollama",
         "Ollama (本地)",
         "🟠",
         "http://localhost:11434",
         "openai-completions",
         {model("llama3", "Llama 3", "本地运行", 8192, 4096, true)},
         false,
         doc("/providers/ollama")},
    };
}

}  // namespace

const std::vector<ProviderPreset>& provider_presets() {
    // Initialising a local static is thread-safe, so concurrent first calls build one table. The
    // reference stays valid until the program ends; a caller that wants to alter the presets must
    // copy them.
    static const std::vector<ProviderPreset> table = build();
    return table;
}

}  // namespace ravlin::config
