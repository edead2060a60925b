// The built-in voice commands as shipped, for a settings record without any
// commands and for resetting a built-in command.
import type { VoiceCommand } from "./types";

export const BUILTIN_COMMANDS: readonly VoiceCommand[] = [
  {
    "id": "builtin-ask-orvel",
    "name": "Hey Orvel (Ask Anything)",
    "description": "Your all-in-one voice assistant — ask questions, use your clipboard, summarize pages, check world times, or search the web.",
    "icon": "ph:sparkle",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "hey orvel",
      "ask orvel",
      "orvel",
      "explain this",
      "what is this",
      "use my clipboard",
      "use whats in my clipboard",
      "from my clipboard",
      "format my clipboard",
      "rewrite my clipboard",
      "clean up my clipboard"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "optional",
    "context": {
      "include_selection": true,
      "include_clipboard": true,
      "include_app": true,
      "include_url": true
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Answer the speaker's question concisely and directly using any provided selection or context."
    },
    "delivery": "review_window",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-edit-selection",
    "name": "Edit Selected Text",
    "description": "Highlight text and speak any instruction to rewrite, rephrase, or transform it.",
    "icon": "ph:magic-wand",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "edit this",
      "rewrite this",
      "make this",
      "change this",
      "improve this",
      "rephrase this",
      "simplify this",
      "clean this up"
    ],
    "trigger_match": "selection_intent",
    "selection_requirement": "required",
    "context": {
      "include_selection": true,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": ""
    },
    "delivery": "inherit_global",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-fix-grammar",
    "name": "Fix Spelling & Grammar",
    "description": "Proofread highlighted text and fix spelling, grammar, and punctuation in place.",
    "icon": "ph:check-circle",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "fix grammar",
      "fix the grammar",
      "fix spelling",
      "proofread this",
      "correct grammar"
    ],
    "trigger_match": "selection_intent",
    "selection_requirement": "required",
    "context": {
      "include_selection": true,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Correct spelling, grammar, and punctuation in the provided text. Preserve the original meaning, tone, vocabulary, and formatting. Return only the corrected text."
    },
    "delivery": "instant_insert",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-make-shorter",
    "name": "Make Shorter",
    "description": "Condense highlighted text to be tighter and more concise without losing key facts.",
    "icon": "ph:arrows-in-line-horizontal",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "make this shorter",
      "shorten this",
      "make it concise",
      "condense this",
      "tighten this up"
    ],
    "trigger_match": "selection_intent",
    "selection_requirement": "required",
    "context": {
      "include_selection": true,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Condense the provided text to be shorter, tighter, and more direct while preserving every key fact and the original tone. Return only the shortened text."
    },
    "delivery": "instant_insert",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-change-tone",
    "name": "Professional or Friendly Tone",
    "description": "Adjust highlighted text to sound more formal, professional, friendly, or casual.",
    "icon": "ph:sliders-horizontal",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "make this formal",
      "make this more formal",
      "make this professional",
      "make this friendly",
      "make this casual",
      "change tone"
    ],
    "trigger_match": "selection_intent",
    "selection_requirement": "required",
    "context": {
      "include_selection": true,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Rewrite the provided text in the tone requested by the speaker (e.g. professional, formal, friendly, or casual) while keeping all facts intact. Return only the rewritten text."
    },
    "delivery": "inherit_global",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-bullet-list",
    "name": "Bullet List & Action Items",
    "description": "Turn highlighted text or spoken notes into a clean bulleted list or action items.",
    "icon": "ph:list-checks",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "turn into bullet points",
      "convert to bullet points",
      "bullet points",
      "extract action items",
      "action items",
      "make a list"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "optional",
    "context": {
      "include_selection": true,
      "include_clipboard": true,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Restructure the provided text or speech into a clean bulleted list. If the speaker asks for action items, extract concrete tasks with clear verbs. Return only the list."
    },
    "delivery": "inherit_global",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-draft-reply",
    "name": "Draft Reply",
    "description": "Draft a reply to a selected or copied email or message using your spoken points.",
    "icon": "ph:paper-plane-tilt",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "draft a reply",
      "write a reply",
      "reply to this"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "optional",
    "context": {
      "include_selection": true,
      "include_clipboard": true,
      "include_app": true,
      "include_url": true
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Draft a clear, natural reply to the provided message or email following the speaker's instructions. Return only the reply body."
    },
    "delivery": "review_window",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-translate-selection",
    "name": "Translate Selection",
    "description": "Translate selected text, clipboard, or speech into the language you name.",
    "icon": "ph:translate",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "translate this",
      "translate to",
      "translate into",
      "translate my clipboard"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "optional",
    "context": {
      "include_selection": true,
      "include_clipboard": true,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Translate the provided text or speech into the target language requested by the speaker (defaulting to English if no target language is named). Return only the translation."
    },
    "delivery": "inherit_global",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-summarize",
    "name": "Summarize",
    "description": "Summarize selected text, your clipboard, or the active page in the review window.",
    "icon": "ph:list-bullets",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "summarize this",
      "summarize",
      "summarize the page",
      "summarize this page",
      "summarize the browser page",
      "summarize this browser page",
      "summarize my clipboard",
      "tl dr",
      "key takeaways"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "optional",
    "context": {
      "include_selection": true,
      "include_clipboard": true,
      "include_app": true,
      "include_url": true
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Summarize the provided text, clipboard, or active page concisely. Return only the summary."
    },
    "delivery": "review_window",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-explain-code",
    "name": "Explain or Review Code",
    "description": "Explain what selected or copied code does or check it for bugs in the review window.",
    "icon": "ph:code",
    "category": "ai_selection",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "explain this code",
      "explain code",
      "find bugs",
      "review this code"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "optional",
    "context": {
      "include_selection": true,
      "include_clipboard": true,
      "include_app": true,
      "include_url": false
    },
    "action": {
      "kind": "ai_prompt",
      "system_prompt": "Explain what the provided code does in plain, concise language, or identify potential bugs and edge cases if asked to review. Do not output a full rewrite unless requested."
    },
    "delivery": "review_window",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-save-note",
    "name": "Save Note",
    "description": "Save a quick note, task, or reminder into Orvel Notes.",
    "icon": "ph:note-pencil",
    "category": "capture",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "new note",
      "save note",
      "remember this",
      "new task",
      "new reminder"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "note"
    },
    "delivery": "silent",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-copy-clipboard",
    "name": "Copy to Clipboard",
    "description": "Copy your spoken text directly to the clipboard without typing it.",
    "icon": "ph:clipboard-text",
    "category": "capture",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "copy this",
      "copy that"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "clipboard"
    },
    "delivery": "clipboard_only",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-web-search",
    "name": "Web Search",
    "description": "Search the web in your default browser using your chosen search engine.",
    "icon": "ph:magnifying-glass",
    "category": "search_web",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "online search",
      "search online",
      "search the web",
      "search for",
      "look up"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "search",
      "engine": "default",
      "url_template": null
    },
    "delivery": "silent",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-ask-google",
    "name": "Google Search",
    "description": "Run a Google search for your spoken query.",
    "icon": "ph:globe",
    "category": "search_web",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "ask google"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "search",
      "engine": "google",
      "url_template": null
    },
    "delivery": "silent",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-site-search",
    "name": "Site Search (YouTube, Maps, Perplexity)",
    "description": "Search YouTube, Google Maps, or Perplexity directly by voice.",
    "icon": "ph:compass",
    "category": "search_web",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "youtube",
      "maps",
      "ask perplexity"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "search",
      "engine": "site",
      "url_template": null
    },
    "delivery": "silent",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-search-github",
    "name": "Search GitHub",
    "description": "Search GitHub repositories, code, or issues by voice.",
    "icon": "ph:code",
    "category": "search_web",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "search github",
      "github search"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "search",
      "engine": null,
      "url_template": "https://github.com/search?q={speech}"
    },
    "delivery": "silent",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-open-url",
    "name": "Open Website",
    "description": "Open a spoken website or domain in your default browser.",
    "icon": "ph:arrow-square-out",
    "category": "search_web",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "go to",
      "open website"
    ],
    "trigger_match": "prefix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "open_url"
    },
    "delivery": "silent",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-press-enter",
    "name": "Press Enter After Typing",
    "description": "Send Enter/Return after inserting text when you finish with 'press enter'.",
    "icon": "ph:key-return",
    "category": "dictation_keys",
    "is_builtin": true,
    "enabled": false,
    "triggers": [
      "press enter",
      "press return"
    ],
    "trigger_match": "suffix",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "key_press",
      "key": "enter"
    },
    "delivery": "instant_insert",
    "created_at": "",
    "updated_at": ""
  },
  {
    "id": "builtin-quick-edits",
    "name": "Undo & Scratch That",
    "description": "Say 'undo', 'delete that', or 'scratch that' by itself to undo or remove the last dictation.",
    "icon": "ph:arrow-counter-clockwise",
    "category": "dictation_keys",
    "is_builtin": true,
    "enabled": true,
    "triggers": [
      "undo",
      "delete that",
      "scratch that"
    ],
    "trigger_match": "exact",
    "selection_requirement": "none",
    "context": {
      "include_selection": false,
      "include_clipboard": false,
      "include_app": false,
      "include_url": false
    },
    "action": {
      "kind": "key_press",
      "key": "inline_edit"
    },
    "delivery": "instant_insert",
    "created_at": "",
    "updated_at": ""
  }
] as VoiceCommand[];
