// Demo web content: the shell loads this page once the runtime has initialised the web resources.
document.getElementById("status").textContent = "Web content loaded.";
